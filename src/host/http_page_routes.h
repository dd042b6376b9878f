// The development host's page: GET of every asset key, "/" for the document.
#pragma once

namespace httplib {
class Server;
}

namespace qb {

// Adds the GET routes of the page to `server`; any other GET path is 404.
void add_page_routes(httplib::Server& server);

}  // namespace qb
