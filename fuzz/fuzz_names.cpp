// Fuzzes the command line and the text helpers. The input is an argument
// list, the arguments separated by zero bytes. ParseCommandLine reads it
// through the fake host; then each argument goes through the case, name and
// code page helpers. Every result is checked against rules that hold for any
// input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/fake/fake_platform.h"
#include "text/names.h"

namespace {

using namespace korvan;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

bool IsLower(char c) {
  auto b = static_cast<std::uint8_t>(c);
  return (b >= 'a' && b <= 'z') || UpperChar(c) != c;
}

void CheckUpper(std::string_view text) {
  WorkText upper = UpperString(text);
  Require(upper.Length() == std::min<std::size_t>(text.size(), 255), "UpperString keeps the length");
  for (std::size_t i = 0; i < upper.Length(); ++i) {
    Require(upper[i] == UpperChar(text[i]), "UpperString is UpperChar at every position");
    Require(!IsLower(upper[i]), "UpperChar gives no letter with another upper case");
  }
  Require(UpperString(upper).View() == upper.View(), "UpperString of its own result changes nothing");
}

void CheckNames(std::string_view text) {
  std::uint16_t dotPos = 0;
  bool hasExtension = FindExtensionDot(text, dotPos);
  std::string_view cut = text.substr(0, 255);
  Require(dotPos <= cut.size(), "the dot lies within the name");
  Require(dotPos == 0 || cut[dotPos - 1] == '.', "dotPos names a dot");
  Require(!hasExtension || dotPos > 0, "an extension needs a dot");

  WorkText withZip = WithDefaultExtension(text, "ZIP");
  if (hasExtension) {
    Require(withZip.View() == cut, "a name with an extension is unchanged");
  } else {
    std::string expected = std::string(cut) + ".ZIP";
    Require(withZip.View() == std::string_view(expected).substr(0, 255), "a name without one gets .ZIP");
  }

  WorkText directory = DirectoryOfPath(text);
  Require(cut.substr(0, directory.Length()) == directory.View(), "the directory is a leading part of the path");
  Require(directory.Empty() || cut.find_first_of(":\\") != std::string_view::npos,
          "only a path with a separator has a directory");
  Require(DirectoryOfPath(directory).Length() <= directory.Length(), "a directory's directory is no longer");
}

void CheckCodePage(std::string_view bytes) {
  bool ok = true;
  std::string utf8 = Cp437ToUtf8(bytes);
  Require(Utf8ToCp437(utf8, &ok) == bytes && ok, "code page 437 to UTF-8 and back is the identity");
  // Any bytes, read as UTF-8, give code page 437 that survives the trip.
  std::string cp437 = Utf8ToCp437(bytes, &ok);
  Require(Utf8ToCp437(Cp437ToUtf8(cp437)) == cp437, "a converted text converts back to itself");
  if (ok) Require(Cp437ToUtf8(cp437) == bytes, "valid UTF-8 that code page 437 writes comes back unchanged");
}

void CheckWildcards(std::string_view name) {
  if (!IsListableDosName(name)) return;
  Require(!HasWildcard(name), "a listable name holds no wildcard");
  Require(DosWildcardMatch(name, name), "a name matches itself");
  Require(DosWildcardMatch(DosUpper(name), name), "a name matches its upper case");
  Require(DosWildcardMatch("*.*", name), "*.* matches every name");
}

// The options as the command line's rules give them, worked out apart.
RunSettings ExpectedOptions(const std::vector<std::string>& args) {
  RunSettings s;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '/') continue;
    switch (UpperChar(a[1])) {
      case 'V': s.verify = true; break;
      case 'F': s.force = true; break;
      case 'T': s.test = true; break;
      case 'D': s.deleteFromArchive = true; break;
      default: break;
    }
  }
  return s;
}

struct Session {
  FakeHost host;
  std::unique_ptr<RunState> state = std::make_unique<RunState>(host.platform);
};

void CheckCommandLine(const std::vector<std::string>& args) {
  static Session* session = new Session;  // lives for the whole session
  Session& s = *session;
  s.host.console = FakeConsole{};
  s.host.process.arguments = args;
  RunState& state = *s.state;
  state.settings = RunSettings{true, true, true, true};
  state.archiveTemplate.Clear();
  state.archiveDirectory.Clear();
  state.targetDirectory.Clear();

  int exitCode = -1;
  RunSettings& o = state.settings;
  try {
    ParseCommandLine(state, state.archiveTemplate, state.archiveDirectory, state.targetDirectory, o.verify, o.force,
                     o.test, o.deleteFromArchive);
  } catch (const FakeExit& e) {
    exitCode = e.code;
  }
  bool help = args.empty() || args[0] == "?" || args[0] == "/?" || args[0] == "-h" || args[0] == "--help";
  if (help) {
    Require(exitCode == 0, "the usage screen ends the run with 0");
    Require(s.host.console.output.rfind(kBanner, 0) == 0, "the usage screen begins with the banner");
    return;
  }
  Require(exitCode == -1, "a command line with a template does not end the run");

  const PathText& tmpl = state.archiveTemplate;
  Require(tmpl.Length() <= 65, "the template holds at most 65 characters");
  Require(!tmpl.Empty(), "the template is never empty");
  Require(UpperString(tmpl).View() == tmpl.View(), "the template is upper case");
  std::uint16_t dotPos = 0;
  Require(FindExtensionDot(tmpl, dotPos) || tmpl.Length() == 65, "the template has an extension unless cut");

  const PathText& dir = state.archiveDirectory;
  WorkText templateDirectory = DirectoryOfPath(tmpl);
  // archiveDirectory ends in a backslash, but for one template: 65
  // characters ending in ":", whose directory is all of it, so that the
  // backslash behind it is cut off. Its name part is empty and the archive
  // search then finds nothing.
  bool noRoomForBackslash = templateDirectory.Length() == PathText::kCapacity;
  Require(!dir.Empty(), "archiveDirectory is never empty");
  if (dir[dir.Length() - 1] != '\\') {
    Require(noRoomForBackslash && tmpl[tmpl.Length() - 1] == ':', "archiveDirectory ends in a backslash");
  }
  Require(state.targetDirectory.View() == dir.View(), "targetDirectory equals archiveDirectory");
  if (templateDirectory.Empty()) {
    Require(dir.View() == ".\\", "a template without a directory gives .\\");
  } else {
    std::string expected = templateDirectory.Str() + "\\";
    Require(dir.View() == std::string_view(expected).substr(0, 65), "archiveDirectory is the template's directory");
  }

  RunSettings expected = ExpectedOptions(args);
  Require(o.verify == expected.verify && o.force == expected.force && o.test == expected.test &&
              o.deleteFromArchive == expected.deleteFromArchive,
          "the options are those that arguments 2 on select");
  Require(s.host.console.output.empty(), "reading the command line writes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  if (!input.empty()) {
    for (std::size_t start = 0;;) {
      std::size_t end = input.find('\0', start);
      args.emplace_back(input.substr(start, end - start));
      if (end == std::string_view::npos || args.size() == 64) break;
      start = end + 1;
    }
  }
  CheckCommandLine(args);
  for (const std::string& a : args) {
    CheckUpper(a);
    CheckNames(a);
    CheckCodePage(a);
    CheckWildcards(a);
  }
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    Require(UpperChar(UpperChar(c)) == UpperChar(c), "UpperChar of its own result changes nothing");
  }
  return 0;
}
