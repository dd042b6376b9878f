// The real window program under Xvfb with openbox, driven by WebKitWebDriver
// through its automation-enabled test build: what X sees of the window, the
// page served from the embedded assets under its policy, the shell's
// permission list, the window operations, a live session and its end.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/page_assets.h"
#include "support/command_output.h"
#include "support/pulse_server.h"
#include "support/signal.h"
#include "support/sparse_model.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "window/window_fixture.h"
#include "window/window_program_driver.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each case here uses WindowTest's fixture as it is; StopSignalTest below builds on it for the
// signal cases.
class WindowE2E : public WindowTest {};

TEST_F(WindowE2E, OpensUndecoratedCentredAtItsSizeWithTitleMinimumAndIcon) {
  start();
  const std::string& window = program_->window();
  // Matching the quoted name means the whole title is Quibbet, not a longer title that contains
  // it.
  EXPECT_NE(window_property(window, "_NET_WM_NAME").find("\"Quibbet\""), std::string::npos);
  WindowGeometry at = geometry();
  EXPECT_EQ(at.width, 1180);
  EXPECT_EQ(at.height, 780);
  // Centred with integer division: on an odd leftover the extra pixel goes below and to the right.
  EXPECT_EQ(at.x, (XSession::kScreenWidth - 1180) / 2);
  EXPECT_EQ(at.y, (XSession::kScreenHeight - 780) / 2);
  // The size hints must carry the 940 by 640 minimum that the resize below runs into.
  EXPECT_NE(window_property(window, "WM_NORMAL_HINTS").find("minimum size: 940 by 640"),
            std::string::npos)
      << window_property(window, "WM_NORMAL_HINTS");
  // Motif hints: flags 2 (decorations), decorations 0.
  EXPECT_NE(window_property(window, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos)
      << window_property(window, "_MOTIF_WM_HINTS");
  // Zero frame extents mean the window manager adds no border or title bar of its own.
  EXPECT_NE(window_property(window, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos)
      << window_property(window, "_NET_FRAME_EXTENTS");
  EXPECT_NE(window_property(window, "_NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos);

  // The window manager cannot make it smaller than its minimum.
  command_output("xdotool windowsize " + window + " 600 400");
  // The wait is for any change of width. The values then checked are the 940 by 640 minimum, not
  // the 600 by 400 asked for.
  wait_until([&] { return geometry().width != 1180; }, kWait,
             "the window manager to resize the window");
  EXPECT_EQ(geometry().width, 940);
  EXPECT_EQ(geometry().height, 640);
  take_painted_screenshot(program_->page(), "window-minimum-size");
}

TEST_F(WindowE2E, ShowsTheInkColourBeforeThePagePaints) {
  // Built directly instead of through start(), so that a screenshot can be taken before the page
  // has painted.
  program_ = std::make_unique<WindowProgram>(data(), server_.address());
  program_->wait_until_booted("before-the-page");
  fs::path before = screenshot_path("before-the-page");
  WindowGeometry at = geometry();
  // The page takes the web process's start-up to paint; the window shows at once.
  for (auto [x, y] :
       {std::pair{at.x + 5, at.y + 5}, std::pair{at.x + at.width / 2, at.y + at.height / 2},
        std::pair{at.x + at.width - 5, at.y + at.height - 5}}) {
    // Three points must all show the ink colour: 5 px in from the top-left corner, the centre, and
    // 5 px in from the bottom-right corner.
    EXPECT_EQ(screen_pixel(before, x, y), "#1c1210") << x << "," << y;
  }
  fs::path painted = take_painted_screenshot(program_->page(), "live");
  // Once the page has painted, the centre is no longer the ink colour.
  EXPECT_NE(screen_pixel(painted, at.x + at.width / 2, at.y + at.height / 2), "#1c1210");
}

TEST_F(WindowE2E, BootsFromTheEmbeddedAssetsWithItsFontsLoaded) {
  start();
  // The page comes from the quibbet scheme's embedded assets, not from files or the network.
  EXPECT_EQ(program_->page().url(), "quibbet://localhost/index.html");
  EXPECT_EQ(program_->page().execute("return document.title"), "Quibbet");
  json fonts = program_->page().execute_async(
      "const done = arguments[0];"
      "document.fonts.ready.then(() => done([...document.fonts].map(f => [f.family, f.status])"
      "  .filter(([, s]) => s === 'loaded').map(([f]) => f.replace(/\"/g, ''))))");
  // The script strips the quotes from family names, and the set folds together a family loaded in
  // several faces; only non-emptiness is required.
  std::set<std::string> loaded(fonts.begin(), fonts.end());
  EXPECT_FALSE(loaded.empty()) << fonts.dump();
  EXPECT_EQ(program_->page().execute("return document.querySelector('#title').textContent"),
            "Live session");
}

TEST_F(WindowE2E, AnInjectedInlineScriptDoesNotRunWhileInlineStylesDo) {
  start();
  // The injected script is judged by the flag it would set. The style attribute and the <style>
  // element are judged by computed colours, and every policy violation event is collected.
  // setTimeout 0 lets those events arrive before done is called.
  json result = program_->page().execute_async(R"(
    const done = arguments[0];
    const violations = [];
    document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
    const script = document.createElement('script');
    script.textContent = 'window.__injected = true;';
    document.body.appendChild(script);
    const styled = document.createElement('div');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.appendChild(styled);
    const sheet = document.createElement('style');
    sheet.textContent = '#win-min { outline-color: rgb(4, 5, 6); }';
    document.head.appendChild(sheet);
    setTimeout(() => done({
      ran: window.__injected === true,
      inlineStyle: getComputedStyle(styled).color,
      styleElement: getComputedStyle(document.querySelector('#win-min')).outlineColor,
      violations,
    }), 0);
  )");
  EXPECT_EQ(result["ran"], false);
  EXPECT_EQ(result["inlineStyle"], "rgb(1, 2, 3)");
  EXPECT_EQ(result["styleElement"], "rgb(4, 5, 6)");
  // ASSERT, so that [0] below is never read from an empty array.
  ASSERT_FALSE(result["violations"].empty());
  // The first violation must be of script-src: the blocked script, not a style, is what the policy
  // caught.
  EXPECT_TRUE(result["violations"][0].get<std::string>().starts_with("script-src"))
      << result["violations"].dump();
}

TEST_F(WindowE2E, EachAssetDecodesToItsSizeAndTheScriptMatchesThePolicysHash) {
  start();
  json keys = json::array();
  // Keys go in page_assets() order, and Promise.all keeps that order, so fetched[i] describes
  // page_assets()[i].
  for (const auto& asset : page_assets()) keys.push_back(std::string(asset.key));
  json fetched = program_->page().execute_async(R"(
    const [keys, done] = arguments;
    const base64 = bytes => btoa(String.fromCharCode(...new Uint8Array(bytes)));
    Promise.all(keys.map(async key => {
      const response = await fetch(key);
      const body = await response.arrayBuffer();
      return {key, status: response.status, size: body.byteLength,
              type: response.headers.get('content-type'),
              policy: response.headers.get('content-security-policy'),
              sniff: response.headers.get('x-content-type-options'),
              digest: base64(await crypto.subtle.digest('SHA-256', body))};
    })).then(done, e => done(String(e)));
  )",
                                                json::array({keys}));
  // If any fetch fails, the script resolves with the error text instead of an array.
  ASSERT_TRUE(fetched.is_array()) << fetched.dump();
  ASSERT_EQ(fetched.size(), page_assets().size());
  std::string policy = page_content_security_policy();
  int scripts = 0;
  for (std::size_t i = 0; i < fetched.size(); ++i) {
    const auto& asset = page_assets()[i];
    const json& got = fetched[i];
    EXPECT_EQ(got["status"], 200) << asset.key;
    EXPECT_EQ(got["size"], asset.decoded_size) << asset.key;
    EXPECT_EQ(got["type"], std::string(content_type_for(asset.key))) << asset.key;
    EXPECT_EQ(got["policy"], policy) << asset.key;
    EXPECT_EQ(got["sniff"], "nosniff") << asset.key;
    if (asset.key.ends_with(".js")) {
      ++scripts;
      // The digest is the base64 SHA-256 of the decoded body, written as a policy source
      // 'sha256-…'. It must equal page_script_hash() and follow script-src 'self' in the policy.
      std::string hash = "'sha256-" + got["digest"].get<std::string>() + "'";
      EXPECT_EQ(hash, page_script_hash());
      EXPECT_NE(policy.find("script-src 'self' " + hash), std::string::npos) << policy;
    }
  }
  // There is exactly one .js asset, so exactly one hash is checked.
  EXPECT_EQ(scripts, 1);
}

TEST_F(WindowE2E, RefusesTheShellOperationsOutsideItsPermissionList) {
  start();
  // Each of these shell operations, given the same harmless argument, must be refused with its own
  // name in the error.
  for (const char* name : {"dialog|save", "dialog|message", "window|set_size", "window|set_title",
                           "window|hide", "window|destroy", "shell|open"}) {
    ShellAnswer answer = program_->plugin(name, {{"value", true}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.error, std::string(name) + " is not allowed");
  }
  // An unknown message op is refused by name.
  EXPECT_EQ(program_->post({{"op", "eval"}}).error, "Unknown message op eval");
  // A name that is not a command is refused with the name in the error text.
  ShellAnswer unknown = program_->invoke("Models");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Command Models not found");
  // The window is as it was.
  EXPECT_TRUE(window_viewable(program_->window()));
  // The width is still 1180, so the refused window|set_size changed nothing.
  EXPECT_EQ(geometry().width, 1180);
  EXPECT_NE(window_property(program_->window(), "_NET_WM_NAME").find("\"Quibbet\""),
            std::string::npos);
}

TEST_F(WindowE2E, CommandsAnswerWithTheirReplyOrTheirPlainErrorText) {
  start();
  ShellAnswer sounds = program_->invoke("sounds");
  ASSERT_TRUE(sounds.ok) << sounds.error;
  // sounds answers with an array of eight entries.
  EXPECT_EQ(sounds.value.size(), 8u);
  // An empty args object shows how a missing required key is reported: the argument, the command
  // and the key are all named.
  ShellAnswer missing = program_->invoke("delete_model", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `size` for command `delete_model`: command delete_model missing "
            "required key size");
  // A command that has nothing to reply gives JSON null as its value.
  EXPECT_EQ(program_->invoke("mic_test_stop").value, nullptr);
}

TEST_F(WindowE2E, DeniesEveryPermissionRequestAndNavigationAway) {
  start();
  json result = program_->page().execute_async(R"(
    const done = arguments[0];
    const geolocation = new Promise(resolve => navigator.geolocation.getCurrentPosition(
        () => resolve('granted'), e => resolve(e.code)));
    const notification = window.Notification ? Notification.requestPermission() : 'none';
    const query = navigator.permissions.query({name: 'geolocation'}).then(s => s.state);
    Promise.all([geolocation, notification, query]).then(
        ([g, n, q]) => done({geolocation: g, notification: n, query: q, opened: window.open('quibbet://localhost/index.html') === null}));
  )");
  EXPECT_EQ(result["geolocation"], 1) << result.dump();  // PERMISSION_DENIED
  EXPECT_EQ(result["notification"], "denied");
  EXPECT_EQ(result["query"], "denied");
  // window.open returning null means no second window was opened.
  EXPECT_EQ(result["opened"], true);
  // Both navigations, one to an outside web address and one to a local file, are refused: the URL
  // stays on the app's page.
  program_->page().execute("window.location.href = 'https://example.com/'");
  program_->page().execute("window.location.href = 'file:///etc/passwd'");
  EXPECT_EQ(program_->page().url(), "quibbet://localhost/index.html");
  // Exactly one visible named window exists, so no navigation or window.open produced another.
  EXPECT_EQ(command_output("xdotool search --onlyvisible --name . 2>/dev/null | wc -l"), "1\n");
}

TEST_F(WindowE2E, TitleBarMinimisesMaximisesRestoresAndCloses) {
  start();
  const std::string window = program_->window();
  press("win-max");
  // The wait is for the maximised state first, then for the width to reach the screen's, since the
  // geometry can follow the state later.
  wait_until([&] { return window_has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ"); }, kWait,
             "the window to be maximised");
  wait_until([&] { return geometry().width == XSession::kScreenWidth; }, kWait,
             "the window to fill the screen");
  take_painted_screenshot(program_->page(), "maximised");
  // Pressing win-max a second time restores the window to its 1180 width.
  press("win-max");
  wait_until([&] { return geometry().width == 1180; }, kWait, "the window to be restored");
  EXPECT_FALSE(window_has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ"));

  press("win-min");
  // Minimised shows as not viewable, with _NET_WM_STATE_HIDDEN set.
  wait_until([&] { return !window_viewable(window); }, kWait, "the window to be minimised");
  EXPECT_TRUE(window_has_state(window, "_NET_WM_STATE_HIDDEN"));
  // The test maps and activates the window itself, to bring it back before the close below.
  command_output("xdotool windowmap " + window + " windowactivate " + window + " 2>/dev/null");
  wait_until([&] { return window_viewable(window); }, kWait, "the window to be shown again");

  press("win-close");
  // Closing from the title bar must end the process with status 0.
  EXPECT_EQ(program_->process().wait(kWait), 0) << program_->process().stderr_text();
}

TEST_F(WindowE2E, TheDragAreaMovesTheWindowAndItsDoubleClickTogglesMaximise) {
  start();
  const std::string window = program_->window();
  WindowGeometry before = geometry();
  // Returns the rectangles in page pixels, rounded: [drag left, drag top, drag width, drag height,
  // title right].
  json area = program_->page().execute(
      "const r = document.querySelector('#titlebar__drag').getBoundingClientRect();"
      "const t = document.querySelector('#title').getBoundingClientRect();"
      "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height),"
      "  Math.round(t.right)]");
  // A point on the drag area itself, right of the title text.
  int x = before.x + std::max(area[0].get<int>() + area[2].get<int>() / 2, area[4].get<int>() + 40);
  // Page coordinates are added straight to the window's position; the undecorated window has no
  // frame offset.
  int y = before.y + area[1].get<int>() + area[3].get<int>() / 2;
  auto xdotool = [](const std::string& args) {
    command_output("xdotool " + args + " 2>/dev/null");
  };
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
  xdotool("mousedown 1");
  // The move starts when the page's message has come; until then the pointer
  // goes back and forth.
  int wiggle = 0;
  wait_until(
      [&] {
        ++wiggle;
        // The pointer alternates between 11 and 10 px left of the press point, so every poll makes
        // a motion event.
        xdotool("mousemove " + std::to_string(x - 10 - wiggle % 2) + " " + std::to_string(y + 8));
        return geometry().x != before.x;
      },
      kWait, "the window to start moving");
  xdotool("mousemove " + std::to_string(x - 100) + " " + std::to_string(y + 80));
  // Once the move has begun the window follows the pointer one for one: a pointer 100 px left and
  // 80 px down of the press point moves the window by exactly that.
  wait_until([&] { return geometry().x == before.x - 100; }, kWait,
             "the window to follow the pointer");
  xdotool("mouseup 1");
  WindowGeometry moved = geometry();
  EXPECT_EQ(moved.x, before.x - 100);
  EXPECT_EQ(moved.y, before.y + 80);
  take_painted_screenshot(program_->page(), "dragged");

  // The pointer is back on the drag area at its new place, and the two clicks come 80 ms apart.
  xdotool("mousemove " + std::to_string(x - 100) + " " + std::to_string(y + 80));
  xdotool("click --repeat 2 --delay 80 1");
  wait_until([&] { return window_has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT"); }, kWait,
             "a double click to maximise the window");
  // Maximised, the drag area's top is read again and used directly as a screen y, as the maximised
  // window is taken to start at the screen's top.
  json top = program_->page().execute(
      "return Math.round(document.querySelector('#titlebar__drag').getBoundingClientRect().top)");
  xdotool("mousemove " + std::to_string(x) + " " +
          std::to_string(top.get<int>() + area[3].get<int>() / 2));
  xdotool("click --repeat 2 --delay 80 1");
  wait_until([&] { return !window_has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT"); }, kWait,
             "a double click to restore the window");
  // The second double click restores the window to its 1180 width.
  EXPECT_EQ(geometry().width, 1180);
}

TEST_F(WindowE2E, SettingsKeepTheWindowOnTop) {
  start();
  const std::string window = program_->window();
  EXPECT_FALSE(window_has_state(window, "_NET_WM_STATE_ABOVE"));
  program_->click("#nav button[data-route='settings']");
  // A JavaScript expression, not a selector: it finds the switch in the row labelled Keep window
  // on top, or gives undefined when there is none.
  const std::string toggle =
      "[...document.querySelectorAll('.row')].find(r => r.textContent.includes('Keep window on "
      "top'))?.querySelector('[role=switch]')";
  page("return !!" + toggle);
  take_painted_screenshot(program_->page(), "settings");
  program_->page().execute(toggle + ".click()");
  wait_until([&] { return window_has_state(window, "_NET_WM_STATE_ABOVE"); }, kWait,
             "the window to be kept above");
  // Turning the switch on writes alwaysOnTop true to settings.json.
  EXPECT_EQ(json::parse(read_file(data() / "settings.json"))["alwaysOnTop"], true);
  // The switch reports itself as checked through aria-checked.
  page("return " + toggle + ".getAttribute('aria-checked') === 'true'");
  program_->page().execute(toggle + ".click()");
  wait_until([&] { return !window_has_state(window, "_NET_WM_STATE_ABOVE"); }, kWait,
             "the window to be no longer kept above");
}

TEST_F(WindowE2E, AStartWithAlwaysOnTopSavedPutsTheWindowAbove) {
  fs::create_directories(data());
  // Only alwaysOnTop is saved; with no click at all, the window must come up with
  // _NET_WM_STATE_ABOVE.
  write_file(data() / "settings.json", R"({"alwaysOnTop": true})");
  start();
  wait_until([&] { return window_has_state(program_->window(), "_NET_WM_STATE_ABOVE"); }, kWait,
             "the window to start above");
}

TEST_F(WindowE2E, EveryRouteRenders) {
  start();
  // live comes last, so the loop ends back on the view the program starts on.
  for (const char* route : {"history", "words", "settings", "live"}) {
    program_->click(std::string("#nav button[data-route='") + route + "']");
    // A route counts as rendered when its nav button is marked as the current page and #view has
    // at least one child.
    page(std::string("return document.querySelector('#nav [aria-current=page]')"
                     "?.dataset.route === '") +
         route + "' && document.querySelector('#view').children.length > 0");
    take_painted_screenshot(program_->page(), std::string("route-") + route);
  }
}

TEST_F(WindowE2E, TheCustomSoundDialogOpensWithItsFilterAndACancelChangesNothing) {
  start();
  // The settings are read before the dialog opens, so they can be compared after the cancel.
  json before = program_->invoke("get_settings").value;
  program_->click("#nav button[data-route='settings']");
  // The custom-sound button is found by text containing "your own" or "custom", ignoring case.
  const std::string custom =
      "[...document.querySelectorAll('button.sound')]"
      ".find(b => b.textContent.toLowerCase().includes('your own') || "
      "b.textContent.toLowerCase().includes('custom'))";
  page("return !!" + custom);
  program_->page().execute(custom + ".click()");
  std::optional<std::string> dialog;
  wait_until([&] { return (dialog = find_window("Open File")).has_value(); }, kWait,
             "the file dialog to open");
  // The filter's name shows in the dialog's filter box.
  take_stable_screenshot("custom-sound-dialog");
  // The dialog is activated before Escape is sent; --clearmodifiers releases any held modifier
  // first.
  command_output("xdotool windowactivate --sync " + *dialog + " key --clearmodifiers Escape");
  wait_until([] { return !find_window("Open File"); }, kWait, "the file dialog to close");
  EXPECT_EQ(program_->invoke("get_settings").value, before);
  // Cancelling writes no settings file at all.
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
}

TEST_F(WindowE2E, ALiveSessionShowsItsSlipAndBeepsOnTheSpeakers) {
  // Recording starts before the session, so the beep cannot come before the recorder listens.
  MonitorRecorder recorder(server_.address());
  start_session_with_a_slip();
  // The slip shows masked: its first letter followed by asterisks.
  page("return document.querySelector('.transcript .tile')?.textContent === 's***'");
  take_painted_screenshot(program_->page(), "live-session");
  // The beep reached the speakers' monitor.
  wait_until([&] { return peak(recorder.samples()) > 0.05f; }, kWait, "the beep on the speakers");
  program_->page().execute(
      "[...document.querySelectorAll('.live__controls button')]"
      ".find(b => b.textContent === 'Stop').click()");
  // Stopping the session from the page stores exactly one record.
  wait_until([&] { return stored_sessions().size() == 1; }, kWait,
             "the session record to be stored");
  // The session's record in the history, for the README's picture.
  program_->click("#nav button[data-route='history']");
  page(
      "return document.querySelector('#nav [aria-current=page]')?.dataset.route === "
      "'history' && document.querySelector('#view').textContent.includes('1 session')");
  take_painted_screenshot(program_->page(), "history-after-a-session");
}

TEST_F(WindowE2E, ClosingTheWindowDuringASessionStoresItsRecord) {
  start_session_with_a_slip();
  // No record exists while the session runs; it is the close that stores it.
  EXPECT_TRUE(stored_sessions().empty());
  press("win-close");
  EXPECT_EQ(program_->process().wait(kWait), 0) << program_->process().stderr_text();
  json sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The one slip is counted once, and the record's end is set.
  EXPECT_EQ(sessions[0]["counts"], (json{{"shit", 1}}));
  EXPECT_FALSE(sessions[0]["ended"].is_null());
}

class StopSignalTest : public WindowE2E, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, StopsTheRunningSessionAndStoresItsRecord) {
  start_session_with_a_slip();
  // Each signal must end the program with status 0, storing the running session just as closing
  // the window does.
  program_->process().signal(GetParam());
  EXPECT_EQ(program_->process().wait(kWait), 0) << program_->process().stderr_text();
  json sessions = stored_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["counts"], (json{{"shit", 1}}));
}

// Names the instances Term, Interrupt and Hangup; any other signal would also be named Hangup.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) -> std::string {
                           switch (info.param) {
                             case SIGTERM:
                               return "Term";
                             case SIGINT:
                               return "Interrupt";
                             default:
                               return "Hangup";
                           }
                         });

TEST_F(WindowE2E, WithoutADisplayItFailsToStart) {
  // DISPLAY and WAYLAND_DISPLAY are removed, so no graphical session can be found.
  ChildProcess process(
      {QB_WINDOW_TEST_PATH, "--data-dir", data().string()},
      {.set = {"PULSE_SERVER=" + server_.address()}, .unset = {"DISPLAY", "WAYLAND_DISPLAY"}},
      dir_ / "no-display");
  EXPECT_EQ(process.wait(kWait), 101);
  // Only the start of the text is checked, not the reason after it.
  EXPECT_TRUE(process.stderr_text().starts_with("Quibbet failed to start: cannot open display"))
      << process.stderr_text();
}

}  // namespace
}  // namespace qb::test
