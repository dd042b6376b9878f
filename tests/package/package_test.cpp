// The Debian package as users install it: what it holds and what it asks apt
// for, checked with dpkg-deb and with Debian's own checker, lintian; and a
// copy unpacked with dpkg -x, whose programs run on the copy's own libraries
// only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "package/installed_copy.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/generated_models.h"
#include "support/temp_dir.h"
#include "transcribe/cpu_backend.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The package's file names ("./usr/bin/quibbet", ...), folders left out.
std::vector<std::string> packaged_files() {
  std::vector<std::string> files;
  for (const std::string& line :
       lines_of(command_output("dpkg-deb --contents '" + package_path().string() + "'"))) {
    if (line.empty() || line.front() == 'd') continue;
    // "-rwxr-xr-x root/root 12345 2026-12-17 07:00 ./usr/bin/quibbet", or
    // "lrwxrwxrwx ... ./usr/lib/quibbet/libggml.so.0 -> libggml.so.0.15.1".
    std::string name = line.substr(line.find(" ./") + 1);
    if (const auto arrow = name.find(" -> "); arrow != std::string::npos) name.resize(arrow);
    files.push_back(name);
  }
  return files;
}

std::string control_field(const std::string& field) {
  return command_output("dpkg-deb --field '" + package_path().string() + "' " + field);
}

// The binary's run path ("" without one).
std::string run_path(const fs::path& binary) {
  const std::string dynamic = command_output("readelf --dynamic '" + binary.string() + "'");
  std::smatch match;
  if (!std::regex_search(dynamic, match,
                         std::regex(R"(\((?:RUNPATH|RPATH)\)\s+\S+ \S+: \[(.*)\])")))
    return "";
  return match[1];
}

TEST(Package, HoldsOnlyTheProgramItsLibrariesAndWhatTheDesktopShows) {
  const std::vector<std::regex> allowed = {
      std::regex(R"(\./usr/bin/quibbet)"),
      std::regex(R"(\./usr/lib/quibbet/lib(whisper|ggml|ggml-base)\.so\.[0-9.]+)"),
      std::regex(R"(\./usr/lib/quibbet/libggml-cpu-[a-z0-9]+\.so)"),
      std::regex(R"(\./usr/share/applications/com\.ferrowane\.quibbet\.desktop)"),
      std::regex(R"(\./usr/share/icons/hicolor/[0-9]+x[0-9]+/apps/com\.ferrowane\.quibbet\.png)"),
      std::regex(R"(\./usr/share/icons/hicolor/scalable/apps/com\.ferrowane\.quibbet\.svg)"),
      std::regex(R"(\./usr/share/metainfo/com\.ferrowane\.quibbet\.metainfo\.xml)"),
      std::regex(R"(\./usr/share/doc/quibbet/(copyright|changelog\.gz))"),
      std::regex(R"(\./usr/share/man/man1/quibbet\.1\.gz)"),
  };
  const std::vector<std::string> files = packaged_files();
  for (const std::string& file : files) {
    EXPECT_TRUE(std::ranges::any_of(allowed,
                                    [&](const std::regex& r) { return std::regex_match(file, r); }))
        << "the package carries " << file;
  }
  const std::set<std::string> held(files.begin(), files.end());
  std::vector<std::string> wanted = {
      "./usr/bin/quibbet",
      "./usr/lib/quibbet/libwhisper.so.1",
      "./usr/lib/quibbet/libggml.so.0",
      "./usr/lib/quibbet/libggml-base.so.0",
      "./usr/share/applications/com.ferrowane.quibbet.desktop",
      "./usr/share/icons/hicolor/scalable/apps/com.ferrowane.quibbet.svg",
      "./usr/share/metainfo/com.ferrowane.quibbet.metainfo.xml",
      "./usr/share/doc/quibbet/copyright",
      "./usr/share/doc/quibbet/changelog.gz",
      "./usr/share/man/man1/quibbet.1.gz",
  };
  for (const char* size : {"16", "24", "32", "48", "64", "128", "256"}) {
    wanted.push_back(std::string("./usr/share/icons/hicolor/") + size + "x" + size +
                     "/apps/com.ferrowane.quibbet.png");
  }
  // Every CPU module the build made, so that any CPU gets the best one it runs.
  for (const auto& entry : fs::directory_iterator(QB_WHISPER_LIBS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("libggml-cpu-")) wanted.push_back("./usr/lib/quibbet/" + name);
  }
  for (const std::string& file : wanted) {
    EXPECT_TRUE(held.contains(file)) << "the package lacks " << file;
  }
}

TEST(Package, IsNamedForThisVersionAndDependsOnTheLibrariesItsBinariesLink) {
  EXPECT_EQ(control_field("Package"), "quibbet\n");
  EXPECT_EQ(control_field("Version"), QB_VERSION "\n");
  const std::string depends = control_field("Depends");
  // The window, the page's view, the sound server's client, and OpenMP,
  // which only the private CPU modules link.
  for (const char* library :
       {"libgtk-3-0 ", "libwebkit2gtk-4.1-0 ", "libpulse0 ", "libgomp1 ", "libc6 "}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << "in " << depends;
  }
}

// Removing the package leaves no record behind: it has no maintainer script.
TEST(Package, ItsControlPartHoldsNoMaintainerScript) {
  EXPECT_EQ(output_and_status("dpkg-deb --ctrl-tarfile '" + package_path().string() +
                              "' | tar -t | sort"),
            "./\n./control\n./md5sums\nstatus=0\n");
}

// lintian's whole account is printed, its pedantic (P:) and informational (I:)
// notes too; an error, a warning, or a binary that is not position
// independent or lacks read-only relocations bound at load time fails.
TEST(Package, LintianFindsNoErrorNoWarningAndEveryBinaryHardened) {
  const std::string output = output_and_status(
      "lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning '" +
      package_path().string() + "'");
  std::cout << "lintian " << package_path().filename().string() << ":\n" << output;
  ASSERT_TRUE(output.ends_with("\nstatus=0\n") || output == "status=0\n") << output;
  for (const std::string& line : lines_of(output)) {
    EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    for (const char* tag : {"hardening-no-bindnow", "hardening-no-relro", "hardening-no-pie"}) {
      EXPECT_EQ(line.find(tag), std::string::npos) << line;
    }
  }
}

// A stanza's licence text as Debian's copyright format writes it: each line
// indented by one space, an empty line as " .".
std::string as_licence_text(const std::string& text) {
  std::string indented;
  for (std::string line : lines_of(text)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    indented += line.empty() ? " .\n" : " " + line + "\n";
  }
  return indented;
}

TEST(InstalledCopy, ItsCopyrightFileHoldsTheNoticesOfWhisperCppAndOfEveryFontOfThePage) {
  InstalledCopy copy;
  const std::string copyright = read_file(copy.usr() / "share/doc/quibbet/copyright");
  EXPECT_TRUE(
      copyright.starts_with("Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n"))
      << copyright;
  // The project's own files: no licence is named for them.
  EXPECT_NE(copyright.find("Files: *\nCopyright: 2026 Ferrowane\nLicense: none\n"),
            std::string::npos);

  // whisper.cpp's notice: "MIT License", "Copyright (c) <years> <holders>", the permission.
  const std::string whisper =
      read_file(fs::path(QB_SOURCE_DIR) / "third_party/whisper.cpp/LICENSE");
  std::smatch holder;
  ASSERT_TRUE(std::regex_search(whisper, holder, std::regex(R"(Copyright \(c\) (.+))")));
  EXPECT_NE(copyright.find("Files: third_party/whisper.cpp/*\nCopyright: " + holder[1].str() +
                           "\nLicense: Expat\n"),
            std::string::npos)
      << holder[1];
  EXPECT_NE(copyright.find("License: Expat\n" +
                           as_licence_text(whisper.substr(whisper.find("Permission")))),
            std::string::npos);

  // Each font package the page's style sheet takes a font from: its copyright
  // line (the first of its LICENSE) and the Open Font License's text.
  const std::string fonts = read_file(fs::path(QB_SOURCE_DIR) / "web/src/styles/fonts.css");
  std::set<std::string> packages;
  const std::regex font_url(R"re(url\("(@[^/"]+/[^/"]+)/)re");
  for (auto it = std::sregex_iterator(fonts.begin(), fonts.end(), font_url);
       it != std::sregex_iterator(); ++it) {
    packages.insert((*it)[1]);
  }
  ASSERT_FALSE(packages.empty());
  for (const std::string& package : packages) {
    const std::string licence =
        read_file(fs::path(QB_SOURCE_DIR) / "node_modules" / package / "LICENSE");
    const std::string first_line = licence.substr(0, licence.find('\n'));
    ASSERT_TRUE(first_line.starts_with("Copyright ")) << package << ": " << first_line;
    EXPECT_NE(copyright.find("Files: node_modules/" + package + "/files/*\nCopyright: " +
                             first_line.substr(10) + "\nLicense: OFL-1.1\n"),
              std::string::npos)
        << package;
    // The licence from its title on, the dashed frame around the title left out.
    std::string text;
    for (const std::string& line :
         lines_of(licence.substr(licence.find("SIL OPEN FONT LICENSE")))) {
      if (!line.starts_with("-----")) text += line + "\n";
    }
    EXPECT_NE(copyright.find("License: OFL-1.1\n" + as_licence_text(text)), std::string::npos)
        << package;
  }
}

TEST(InstalledCopy, ItsChangelogStartsWithThisVersionSignedByThePackagesMaintainer) {
  InstalledCopy copy;
  const std::string changelog = output_and_status(
      "gzip -dc '" + (copy.usr() / "share/doc/quibbet/changelog.gz").string() + "'");
  EXPECT_TRUE(changelog.starts_with("quibbet (" QB_VERSION ") ")) << changelog;
  std::string maintainer = control_field("Maintainer");
  maintainer.pop_back();
  EXPECT_NE(maintainer.find("@ferrowane.com>"), std::string::npos) << maintainer;
  // The first entry's trailer: " -- <maintainer>  <date>".
  const auto trailer = changelog.find("\n -- ");
  ASSERT_NE(trailer, std::string::npos) << changelog;
  EXPECT_EQ(changelog.substr(trailer + 5, maintainer.size() + 2), maintainer + "  ");
  // The software centres' contact is the same address.
  const std::string metainfo =
      read_file(copy.usr() / "share/metainfo/com.ferrowane.quibbet.metainfo.xml");
  const std::string address = maintainer.substr(maintainer.find('<') + 1);
  EXPECT_NE(metainfo.find("<update_contact>" + address.substr(0, address.size() - 1) +
                          "</update_contact>"),
            std::string::npos)
      << metainfo;
}

TEST(InstalledCopy, ItsSoftwareCentreEntryIsValidAndNamesThisRelease) {
  InstalledCopy copy;
  const fs::path metainfo = copy.usr() / "share/metainfo/com.ferrowane.quibbet.metainfo.xml";
  EXPECT_EQ(output_and_status("appstreamcli validate --no-net '" + metainfo.string() + "'"),
            "✔ Validation was successful.\nstatus=0\n");
  EXPECT_NE(read_file(metainfo).find("<release version=\"" QB_VERSION "\""), std::string::npos);
}

TEST(InstalledCopy, RunPathsPointIntoTheCopyAlone) {
  InstalledCopy copy;
  EXPECT_EQ(run_path(copy.program()), "$ORIGIN/../lib/quibbet");
  // The libraries that link others find them beside themselves.
  for (const auto& entry : fs::directory_iterator(copy.libraries())) {
    if (entry.is_symlink()) continue;
    const std::string path = run_path(entry.path());
    EXPECT_TRUE(path == "$ORIGIN" || path.empty()) << entry.path() << ": " << path;
  }
  EXPECT_EQ(run_path(copy.libraries() / "libwhisper.so.1"), "$ORIGIN");
}

TEST(InstalledCopy, WithoutADisplayTheProgramLoadsAndEndsWithTheStartUpText) {
  InstalledCopy copy;
  TempDir dir;
  ChildProcess program({copy.program().string()},
                       {.set = {"XDG_DATA_HOME=" + (dir / "data").string()},
                        .unset = {"DISPLAY", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH"}},
                       dir / "program");
  EXPECT_EQ(program.wait(60s), 101);
  EXPECT_EQ(program.stderr_text(),
            "Quibbet failed to start: cannot open display (no graphical session)\n");
}

// The dynamic loader's own account (LD_DEBUG=libs) of every library the pass
// loaded, the CPU module it opened at run time included.
TEST(InstalledCopy, RecognisesSpeechWithACpuModuleFromItsOwnFolderOnly) {
  InstalledCopy copy;
  const std::string output =
      output_and_status("env -u LD_LIBRARY_PATH LD_DEBUG=libs '" + copy.recognize_once().string() +
                        "' '" + micro_parrot_model().path.string() + "'");
  ASSERT_TRUE(output.ends_with("status=0\n")) << output;
  EXPECT_NE(output.find("segment: \"" + parrot_segment_text() + "\"\n"), std::string::npos)
      << output;
  // The loader names each library by the path it opened, the run path's
  // "usr/bin/../lib/quibbet" unresolved.
  std::vector<fs::path> loaded;
  for (const std::string& line : lines_of(output)) {
    const auto at = line.find("calling init: ");
    if (at != std::string::npos)
      loaded.push_back(fs::path(line.substr(at + 14)).lexically_normal());
  }
  std::set<std::string> engine;
  for (const fs::path& library : loaded) {
    const std::string name = library.filename().string();
    if (name.find("whisper") == std::string::npos && name.find("ggml") == std::string::npos) {
      continue;
    }
    EXPECT_EQ(library.parent_path(), copy.libraries()) << library;
    engine.insert(name.starts_with("libggml-cpu-") ? "a CPU module" : name);
  }
  EXPECT_EQ(engine, (std::set<std::string>{"a CPU module", "libggml-base.so.0", "libggml.so.0",
                                           "libwhisper.so.1"}))
      << output;
  // Not even looked for in the build's folders.
  EXPECT_EQ(output.find(QB_WHISPER_LIBS_DIR), std::string::npos) << output;
  EXPECT_EQ(output.find(QB_BUILD_DIR "/"), std::string::npos) << output;
}

TEST(InstalledCopy, WithoutItsCpuModulesASpeechModelLoadSaysTheEngineCannotRun) {
  InstalledCopy copy;
  for (const auto& entry : fs::directory_iterator(copy.libraries())) {
    if (entry.path().filename().string().starts_with("libggml-cpu-")) fs::remove(entry.path());
  }
  const std::string output = output_and_status("'" + copy.recognize_once().string() + "' '" +
                                               micro_parrot_model().path.string() + "'");
  // "<kCpuBackendError>: no ggml CPU back-end in <folder> runs on this CPU"
  const std::string head = std::string(kCpuBackendError) + ": no ggml CPU back-end in ";
  const std::string tail = " runs on this CPU\nstatus=1\n";
  ASSERT_TRUE(output.starts_with(head) && output.ends_with(tail)) << output;
  const fs::path folder = output.substr(head.size(), output.size() - head.size() - tail.size());
  EXPECT_EQ(folder.lexically_normal(), copy.libraries()) << output;
}

}  // namespace
}  // namespace qb::test
