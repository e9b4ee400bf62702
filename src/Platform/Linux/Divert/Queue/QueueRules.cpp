/*
 * Installs and removes iptables mangle-table rules, in IPv4 and IPv6 through the legacy tools,
 * that send TCP and UDP to two netfilter queues or to an NFLOG group. TQueueRules keeps the
 * network namespace it was made in and runs every tool on a thread inside it. Each change is one
 * restore transaction built by TCommands. Install clears leftovers, declares all chains, adds LAN
 * exclusions and the hold, pick and log chains, and adds the jumps from INPUT and OUTPUT last.
 * SetHoldAll swaps the mode rules at the positions Install recorded, Detach removes only the
 * jumps, and Remove deletes jumps and chains.
 */
#include "Platform/Linux/Divert/Queue/QueueRules.h"

#include "Common/Exceptions.h"
#include "Platform/Linux/Divert/NetNamespaceFile.h"
#include "Platform/Linux/Divert/Queue/NfLogSocket.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed to posix_spawn so the tools see the same variables.
extern char** environ;

namespace Platform::Divert::Linux {

namespace {

// The conjuncts of the text's top level, trimmed; empty when the top level holds an "or".
std::vector<std::string> TopLevelConjuncts(const std::string& text) {
  std::vector<std::string> result;
  // Separators count only at parenthesis depth 0.
  int depth = 0;
  std::size_t start = 0;
  // Whole words only: "brand" or "order" hold no separator, since the letters on either side must
  // not be alphanumeric.
  auto isWordAt = [&](std::size_t at, const char* word) {
    const std::size_t length = std::strlen(word);
    if (text.compare(at, length, word) != 0) return false;
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool after = at + length >= text.size() || !std::isalnum(static_cast<unsigned char>(text[at + length]));
    return before && after;
  };
  auto push = [&](std::size_t end) {
    std::string part = text.substr(start, end - start);
    const auto first = part.find_first_not_of(" \t");
    const auto last = part.find_last_not_of(" \t");
    // A part of blanks only becomes an empty string.
    result.push_back(first == std::string::npos ? std::string() : part.substr(first, last - first + 1));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && text.compare(i, 2, "||") == 0) return {};
    else if (depth == 0 && (isWordAt(i, "or") || isWordAt(i, "OR"))) return {};
    else if (depth == 0 && text.compare(i, 2, "&&") == 0) {
      push(i);
      start = i + 2;
      ++i;
    } else if (depth == 0 && (isWordAt(i, "and") || isWordAt(i, "AND"))) {
      push(i);
      start = i + 3;
      i += 2;
    }
  }
  // Example: "a && (b || c) and d" gives "a", "(b || c)" and "d".
  push(text.size());
  return result;
}

// 0: not an address, 4 or 6.
int FamilyOf(const std::string& text) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return 4;
  // A v4-mapped IPv6 address counts as no address.
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1 && !IN6_IS_ADDR_V4MAPPED(&v6)) return 6;
  return 0;
}

// Addresses in network byte order compare bytewise in numeric order; both texts must already parse
// in family.
bool NotAfter(const std::string& lo, const std::string& hi, int family) {
  unsigned char a[16] = {}, b[16] = {};
  inet_pton(family == 4 ? AF_INET : AF_INET6, lo.c_str(), a);
  inet_pton(family == 4 ? AF_INET : AF_INET6, hi.c_str(), b);
  return std::memcmp(a, b, family == 4 ? 4 : 16) <= 0;
}

std::string FindTool(const std::string& name) {
  // PATH comes first and the fixed system directories after it; the first executable match wins,
  // empty entries are skipped, and an empty result means not found.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct TResult {
  // Stays -1 when the child never ran.
  int Status = -1;
  std::string Output; // standard output and error together
};

// Runs program with arguments; input (a few KiB at most: it must fit the pipe) is its
// standard input.
TResult Run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = {}) {
  TResult result;
  int pipeFd[2];
  int inputFd[2];
  // One pipe collects the child's output, the other feeds its input. O_CLOEXEC keeps the parent's
  // ends out of the child, while dup2 onto 0, 1 and 2 clears the flag on those copies.
  if (pipe2(pipeFd, O_CLOEXEC) != 0) {
    result.Output = std::strerror(errno);
    return result;
  }
  if (pipe2(inputFd, O_CLOEXEC) != 0) {
    result.Output = std::strerror(errno);
    close(pipeFd[0]);
    close(pipeFd[1]);
    return result;
  }
  // The input waits in the pipe; the child reads it when it runs.
  if (!input.empty() && write(inputFd[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    result.Output = "the input did not fit the pipe";
  // Closing the write end before the spawn lets the child read end-of-file after the input.
  close(inputFd[1]);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inputFd[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the child's ends, so the read loop sees end-of-file once the
  // child closes its output.
  close(pipeFd[1]);
  close(inputFd[0]);
  if (spawned != 0) {
    close(pipeFd[0]);
    result.Output = "cannot start " + program + ": " + std::strerror(spawned);
    return result;
  }
  char buffer[4096];
  // Reads until end-of-file; EINTR retries, and any other error stops.
  for (;;) {
    const ssize_t n = read(pipeFd[0], buffer, sizeof buffer);
    if (n > 0) result.Output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(pipeFd[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, so it is never 0.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs work on a thread of its own inside the namespace behind netNs, so that the child
// processes it starts belong there too.
// False when the namespace cannot be entered.
bool RunInNamespace(int netNs, const std::function<void()>& work) {
  // A thread of its own because setns changes only the calling thread; joined before return, so
  // the captured references stay valid, and work does not run when setns fails.
  bool entered = false;
  std::thread worker([&] {
    if (!ThreadIsInNamespace(netNs) && setns(netNs, CLONE_NEWNET) != 0) return;
    entered = true;
    work();
  });
  worker.join();
  return entered;
}

// Index 0 is the IPv4 tool and 1 the IPv6 tool, matching the family loops below.
const char* kTools[] = {"iptables-legacy", "ip6tables-legacy"};

// Every chain of ours; the jumps from INPUT and OUTPUT go to the first two.
const char* kChains[] = {TQueueRules::InChain, TQueueRules::OutChain, "QUILLON-PICK-IN", "QUILLON-FOUND-IN",
                         "QUILLON-HOLD0-IN", "QUILLON-HOLD-IN", "QUILLON-LOG-IN", "QUILLON-PICK-OUT",
                         "QUILLON-HOLD-OUT", "QUILLON-LOG-OUT"};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// One tool's commands on the mangle table. Changes go in as one transaction of the tool's
// restore program ("-restore --noflush": what is not named stays), so a whole set of rules
// costs one child process and one table replacement, and comes in whole or not at all.
class TCommands {
public:
  explicit TCommands(std::string tool) : FTool(std::move(tool)) {}

  TResult Run(std::vector<std::string> arguments) const {
    // "-w 5" waits up to 5 seconds for the xtables lock instead of failing at once.
    arguments.insert(arguments.begin(), {"-w", "5", "-t", "mangle"});
    return Linux::Run(FTool, arguments);
  }

  // Each line an argument vector (a chain declared with ":NAME - [0:0]" is one word).
  TResult Apply(const std::vector<std::vector<std::string>>& lines) const {
    // Restore input: the table line, one rule line each, then COMMIT, which applies all of it.
    std::string input = "*mangle\n";
    for (const auto& line : lines) {
      for (std::size_t i = 0; i < line.size(); ++i) input += (i ? " " : "") + Quoted(line[i]);
      input += "\n";
    }
    input += "COMMIT\n";
    // --noflush keeps every rule of the table that the input does not touch.
    return Linux::Run(FTool + "-restore", {"--noflush", "-w", "5"}, input);
  }

  // Deletes every jump to our chains from INPUT and OUTPUT, then the chains.
  void RemoveOurs() const {
    // The jump deletions come first in the same transaction.
    std::vector<std::vector<std::string>> lines = JumpDeletions();
    // All flushed before any is deleted: a chain goes only once nothing jumps to it.
    const std::vector<std::string> existing = OurChains();
    for (const std::string& chain : existing) lines.push_back({"-F", chain});
    for (const std::string& chain : existing) lines.push_back({"-X", chain});
    // Nothing to remove starts no child process.
    if (!lines.empty()) Apply(lines);
  }

  // Deletes every jump to our chains from INPUT and OUTPUT.
  void RemoveJumps() const {
    const std::vector<std::vector<std::string>> lines = JumpDeletions();
    if (!lines.empty()) Apply(lines);
  }

private:
  static std::string Quoted(const std::string& word) {
    // Words holding blanks or quotes are wrapped in double quotes for the restore parser.
    return word.find_first_of(" \t\"") == std::string::npos ? word : "\"" + word + "\"";
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> result;
    // "-S" prints the table as commands, such as "-N chain" or "-A INPUT ...".
    std::istringstream lines(Run({"-S"}).Output);
    std::string line;
    while (std::getline(lines, line)) result.push_back(line);
    return result;
  }

  std::vector<std::vector<std::string>> JumpDeletions() const {
    std::vector<std::vector<std::string>> result;
    for (const std::string& line : Listing()) {
      // Only rules appended to INPUT or OUTPUT that jump to our two entry chains are taken.
      if (line.rfind("-A INPUT ", 0) != 0 && line.rfind("-A OUTPUT ", 0) != 0) continue;
      if (line.find(std::string("-j ") + TQueueRules::InChain) == std::string::npos &&
          line.find(std::string("-j ") + TQueueRules::OutChain) == std::string::npos)
        continue;
      std::istringstream words(line);
      std::vector<std::string> arguments;
      std::string word;
      while (words >> word) arguments.push_back(word);
      // The same rule spec with "-D" deletes it: "-A INPUT ! -i lo -j X" becomes "-D INPUT ! -i lo
      // -j X".
      arguments[0] = "-D";
      result.push_back(arguments);
    }
    return result;
  }

  std::vector<std::string> OurChains() const {
    std::vector<std::string> result;
    for (const std::string& line : Listing())
      for (const char* chain : kChains)
        if (line == std::string("-N ") + chain) result.push_back(chain);
    return result;
  }

  std::string FTool;
};

} // namespace

namespace {

// A scanner over one clause "(remoteAddr < LO || remoteAddr > HI)": blanks are allowed
// between the parts, the field name in any letter case. A hand scanner rather than
// std::regex, whose instantiation costs this file most of its build time.
class TRangeClauseScanner {
public:
  explicit TRangeClauseScanner(std::string_view text) : FRest(text) {}

  void SkipBlanks() {
    while (!FRest.empty() && std::isspace(static_cast<unsigned char>(FRest.front()))) FRest.remove_prefix(1);
  }

  // Takes `word` (letters compared without case) after optional blanks.
  bool Take(std::string_view word) {
    SkipBlanks();
    // The word is compared letter by letter without case.
    if (FRest.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(FRest[i])) != std::tolower(static_cast<unsigned char>(word[i])))
        return false;
    FRest.remove_prefix(word.size());
    return true;
  }

  // A run of non-blank characters after optional blanks, ending before `stop` if it
  // appears in the run; empty where there is none.
  std::string TakeToken(std::string_view stop) {
    SkipBlanks();
    std::size_t length = 0;
    while (length < FRest.size() && !std::isspace(static_cast<unsigned char>(FRest[length])) &&
           (stop.empty() || FRest.substr(length, stop.size()) != stop))
      ++length;
    std::string token(FRest.substr(0, length));
    FRest.remove_prefix(length);
    return token;
  }

  bool AtEnd() const { return FRest.empty(); }

private:
  std::string_view FRest;
};

} // namespace

std::vector<TAddrRange> LanRangesOf(const std::string& filterText) {
  std::vector<TAddrRange> result;
  for (const std::string& conjunct : TopLevelConjuncts(filterText)) {
    // The clause opens with its parenthesis and ends with the closing one.
    if (conjunct.size() < 2 || conjunct.front() != '(' || conjunct.back() != ')') continue;
    // The outer parentheses are stripped before scanning.
    TRangeClauseScanner scan(std::string_view(conjunct).substr(1, conjunct.size() - 2));
    if (!scan.Take("remoteAddr") || !scan.Take("<")) continue;
    const std::string lo = scan.TakeToken("||");
    if (lo.empty() || !scan.Take("||") || !scan.Take("remoteAddr") || !scan.Take(">")) continue;
    const std::string hi = scan.TakeToken(std::string_view());
    scan.SkipBlanks();
    // Any text after the high address rejects the clause.
    if (hi.empty() || !scan.AtEnd()) continue;
    const int family = FamilyOf(lo);
    // Both ends must be addresses of one family with the low end not after the high one; otherwise
    // the clause is skipped.
    if (family == 0 || family != FamilyOf(hi) || !NotAfter(lo, hi, family)) continue;
    result.push_back({family == 6, lo, hi});
  }
  return result;
}

TQueueRules::TQueueRules(std::uint16_t heldQueue, std::uint16_t takenQueue, std::uint32_t mark,
                         std::uint32_t holdInMark, std::uint32_t holdOutMark, std::uint16_t logGroup)
    : FHeldQueue(heldQueue), FTakenQueue(takenQueue), FMark(mark), FHoldInMark(holdInMark),
      FHoldOutMark(holdOutMark), FLogGroup(logGroup) {
  // The namespace of the thread that made this object; every later change goes there, whichever
  // thread calls.
  FNetNs = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (FNetNs < 0) Common::RaiseLastOSError("Opening the network namespace");
}

TQueueRules::~TQueueRules() {
  // Rules still in place, detached or not, are deleted here.
  if (FInstalled) Remove();
  close(FNetNs);
}

std::string TQueueRules::MissingTool() {
  // Checks in order: iptables-legacy, its -restore, ip6tables-legacy, its -restore; the first
  // missing name is returned, empty when all four are found.
  for (const char* tool : kTools) {
    if (FindTool(tool).empty()) return tool;
    if (FindTool(std::string(tool) + "-restore").empty()) return std::string(tool) + "-restore";
  }
  return {};
}

std::string TQueueRules::Install(const std::vector<TAddrRange>& lanRanges) {
  std::string failure;
  const bool entered = RunInNamespace(FNetNs, [&] {
    const std::string markText = Hex(FMark);
    // A value/mask pair: it matches packets with those bits set, whatever the other mark bits
    // hold.
    const std::string holdInText = Hex(FHoldInMark) + "/" + Hex(FHoldInMark);
    const std::string holdOutText = Hex(FHoldOutMark) + "/" + Hex(FHoldOutMark);
    const std::string held = std::to_string(FHeldQueue);
    const std::string taken = std::to_string(FTakenQueue);
    const std::string group = std::to_string(FLogGroup);
    const std::string threshold = std::to_string(TNfLogSocket::QueueThreshold);
    for (int family = 0; family < 2; ++family) {
      const char* tool = kTools[family];
      const bool ipv6 = family == 1;
      const TCommands commands(FindTool(tool));
      // Leftovers of an earlier run go first, so the declarations below start from nothing of
      // ours.
      commands.RemoveOurs();
      std::vector<std::vector<std::string>> steps;
      // ":NAME - [0:0]" declares each chain with zero counters.
      for (const char* chain : kChains) steps.push_back({std::string(":") + chain, "-", "[0:0]"});
      // Rule 1 of the out chain: packets already carrying FMark pass untouched.
      steps.push_back({"-A", OutChain, "-m", "mark", "--mark", markText, "-j", "RETURN"});
      int lan = 0;
      for (const TAddrRange& range : lanRanges) {
        if (range.IPv6 != ipv6) continue;
        const std::string span = range.Lo + "-" + range.Hi;
        // LAN traffic returns before any queueing: inbound matched by source, outbound by
        // destination.
        steps.push_back({"-A", InChain, "-m", "iprange", "--src-range", span, "-j", "RETURN"});
        steps.push_back({"-A", OutChain, "-m", "iprange", "--dst-range", span, "-j", "RETURN"});
        ++lan;
      }
      // Mode rule positions: the in chain has the LAN rules before it, the out chain the mark rule
      // as well. Example: two ranges give in rule 3 and out rule 4.
      FModeRuleIn[family] = lan + 1;
      FModeRuleOut[family] = lan + 2;
      // Starts in hold-all mode; "-g" is a goto, so a RETURN in the target resumes in INPUT or
      // OUTPUT.
      steps.push_back({"-A", InChain, "-g", "QUILLON-HOLD-IN"});
      steps.push_back({"-A", OutChain, "-g", "QUILLON-HOLD-OUT"});
      // Outbound TCP goes to the taken queue, and all other TCP and UDP to the held queue;
      // --queue-bypass lets packets pass while no program is bound to the queue.
      for (const auto& [chain, protocol, queue] :
           {std::tuple{"QUILLON-HOLD-IN", "tcp", held}, std::tuple{"QUILLON-HOLD-IN", "udp", held},
            std::tuple{"QUILLON-HOLD-OUT", "tcp", taken}, std::tuple{"QUILLON-HOLD-OUT", "udp", held}})
        steps.push_back({"-A", chain, "-p", protocol, "-j", "NFQUEUE", "--queue-num", queue, "--queue-bypass"});
      // Pick mode outbound: packets with the hold-out bit are held, and the rest are logged.
      steps.push_back({"-A", "QUILLON-PICK-OUT", "-m", "mark", "--mark", holdOutText, "-g", "QUILLON-HOLD-OUT"});
      steps.push_back({"-A", "QUILLON-PICK-OUT", "-g", "QUILLON-LOG-OUT"});
      // Pick mode inbound: a packet already marked is only logged; otherwise its socket's mark is
      // restored, and the FOUND-IN chain decides.
      steps.push_back({"-A", "QUILLON-PICK-IN", "-m", "mark", "!", "--mark", "0", "-g", "QUILLON-LOG-IN"});
      steps.push_back({"-A", "QUILLON-PICK-IN", "-m", "socket", "--nowildcard", "--restore-skmark", "-g",
                       "QUILLON-FOUND-IN"});
      steps.push_back({"-A", "QUILLON-PICK-IN", "-g", "QUILLON-LOG-IN"});
      // With the hold-in bit, HOLD0-IN clears the mark and holds; otherwise the mark is cleared
      // and the packet logged.
      steps.push_back({"-A", "QUILLON-FOUND-IN", "-m", "mark", "--mark", holdInText, "-g", "QUILLON-HOLD0-IN"});
      steps.push_back({"-A", "QUILLON-FOUND-IN", "-j", "MARK", "--set-mark", "0"});
      steps.push_back({"-A", "QUILLON-FOUND-IN", "-g", "QUILLON-LOG-IN"});
      steps.push_back({"-A", "QUILLON-HOLD0-IN", "-j", "MARK", "--set-mark", "0"});
      steps.push_back({"-A", "QUILLON-HOLD0-IN", "-g", "QUILLON-HOLD-IN"});
      // Log copy sizes: header bytes per family, and LogHostName bytes for outbound web TCP.
      const std::string headers = std::to_string(ipv6 ? LogHeadersV6 : LogHeadersV4);
      auto log = [&](const char* chain, std::vector<std::string> match, const std::string& size) {
        std::vector<std::string> step{"-A", chain};
        step.insert(step.end(), match.begin(), match.end());
        step.insert(step.end(), {"-j", "NFLOG", "--nflog-group", group, "--nflog-size", size, "--nflog-threshold",
                                 threshold});
        steps.push_back(step);
      };
      log("QUILLON-LOG-IN", {"-p", "tcp"}, headers);
      log("QUILLON-LOG-IN", {"-p", "udp"}, headers);
      log("QUILLON-LOG-OUT", {"-p", "tcp", "-m", "multiport", "--dports", "80,443"}, std::to_string(LogHostName));
      // Outbound TCP to ports 80 and 443 returns after its own log rule, so the general TCP rule
      // below does not log it twice.
      steps.push_back({"-A", "QUILLON-LOG-OUT", "-p", "tcp", "-m", "multiport", "--dports", "80,443", "-j", "RETURN"});
      log("QUILLON-LOG-OUT", {"-p", "tcp"}, headers);
      log("QUILLON-LOG-OUT", {"-p", "udp"}, headers);
      // The jumps last: nothing is queued before the chains are whole.
      steps.push_back({"-I", "INPUT", "1", "!", "-i", "lo", "-j", InChain});
      steps.push_back({"-I", "OUTPUT", "1", "!", "-o", "lo", "-j", OutChain});
      const TResult result = commands.Apply(steps);
      if (result.Status != 0) {
        std::string output = result.Output;
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
        failure = std::string(tool) + "-restore failed (" + output + ")";
        // A failed IPv4 transaction stops the loop before IPv6. Each transaction is whole or
        // nothing, so IPv4 may already be in place when IPv6 fails.
        break;
      }
    }
  });
  if (!entered) failure = "cannot enter the network namespace of the queue";
  if (!failure.empty()) {
    // Remove ignores FInstalled and clears it again, deleting whatever of ours either family
    // holds.
    FInstalled = true;
    Remove();
    return failure;
  }
  FInstalled = true;
  // Matches the mode rules Install wrote, which point at the hold chains.
  FHoldAll = true;
  return {};
}

std::string TQueueRules::SetHoldAll(bool all) {
  if (!FInstalled) return "the rules are not installed";
  // No change starts no process.
  if (all == FHoldAll) return {};
  std::string failure;
  const bool entered = RunInNamespace(FNetNs, [&] {
    for (int family = 0; family < 2 && failure.empty(); ++family) {
      const TCommands commands(FindTool(kTools[family]));
      // "-R" replaces the rule at the position Install recorded. Each family is its own
      // transaction, and the loop stops at the first failure, which leaves FHoldAll unchanged.
      const TResult result = commands.Apply(
          {{"-R", InChain, std::to_string(FModeRuleIn[family]), "-g", all ? "QUILLON-HOLD-IN" : "QUILLON-PICK-IN"},
           {"-R", OutChain, std::to_string(FModeRuleOut[family]), "-g", all ? "QUILLON-HOLD-OUT" : "QUILLON-PICK-OUT"}});
      if (result.Status != 0) failure = std::string(kTools[family]) + "-restore failed (" + result.Output + ")";
    }
  });
  if (!entered) failure = "cannot enter the network namespace of the queue";
  if (failure.empty()) FHoldAll = all;
  return failure;
}

void TQueueRules::Detach() {
  // Only the jumps go: the chains stay but receive nothing, and FInstalled is left set, so the
  // destructor still deletes them.
  RunInNamespace(FNetNs, [] {
    for (const char* tool : kTools) {
      const std::string path = FindTool(tool);
      if (!path.empty()) TCommands(path).RemoveJumps();
    }
  });
}

void TQueueRules::Remove() {
  // Tools that cannot be found are skipped; failures of the namespace or the tools are not
  // reported, and FInstalled is cleared anyway.
  RunInNamespace(FNetNs, [] {
    for (const char* tool : kTools) {
      const std::string path = FindTool(tool);
      if (!path.empty()) TCommands(path).RemoveOurs();
    }
  });
  FInstalled = false;
}

} // namespace Platform::Divert::Linux
