// kv_testcore: a stand-in for the proxy core that keeps the client's contract.
//
//   run -c stdin:     configuration on standard input (read to its end)
//   run -c FILE       configuration from a file
//   -test -c stdin:   check the configuration, print what is wrong, exit non-zero if invalid
//
// Once its listeners are up it prints a line holding "started". Behaviours that
// only tests want come from the stand-in's own environment, never from the
// configuration the client writes:
//   TESTCORE_READY_LINE      the readiness line (default below; empty: print none)
//   TESTCORE_NUL_BYTES=N     write N NUL bytes before the readiness line
//   TESTCORE_EXIT_EARLY=S    print a line and exit with status S before readiness
//   TESTCORE_PID_FILE=F      write the stand-in's process id to F
//   TESTCORE_GRANDCHILD_PID_FILE=F  start a sleeping grandchild, its id into F (Linux)
//   TESTCORE_BURN_CPU=1      spin one thread
//   TESTCORE_READY_DELAY_MS=N       wait before listening and printing readiness
//   TESTCORE_REFUSE_STDIN=1  exit at once when the configuration comes on standard input
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "config_check.h"
#include "relay.h"

namespace {

using nlohmann::json;

constexpr int kInvalidConfig = 23;
constexpr int kUsage = 2;
constexpr const char* kDefaultReadyLine = "testcore 26.3.27 started";

// Unbuffered, so each line reaches the console file (and the client) at once.
void writeOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void say(const std::string& line) { writeOut(line + "\n"); }

int ownProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

[[noreturn]] void waitUntilKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

const char* env(const char* name) { return std::getenv(name); }

bool readConfig(const std::string& source, std::string& text) {
  if (source == "stdin:") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool loadChecked(const std::string& source, json& document) {
  std::string text;
  if (!readConfig(source, text)) {
    say("testcore: cannot read configuration " + source);
    return false;
  }
  try {
    document = json::parse(text);
  } catch (const json::exception& error) {
    say(std::string("testcore: configuration is not JSON: ") + error.what());
    return false;
  }
  auto problems = testcore::checkConfig(document);
  for (const auto& problem : problems) say("testcore: invalid configuration: " + problem);
  return problems.empty();
}

void writePidFile(const char* path, int pid) {
  if (!path) return;
  std::ofstream(path) << pid << "\n";
}

void startTestBehaviours() {
  writePidFile(env("TESTCORE_PID_FILE"), ownProcessId());
#ifndef _WIN32
  if (const char* path = env("TESTCORE_GRANDCHILD_PID_FILE")) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      for (;;) ::pause();
    }
    writePidFile(path, static_cast<int>(grandchild));
  }
#endif
  if (env("TESTCORE_BURN_CPU")) {
    std::thread([] {
      volatile unsigned long long spin = 0;
      for (;;) spin = spin + 1;
    }).detach();
  }
  if (const char* status = env("TESTCORE_EXIT_EARLY")) {
    say("testcore: leaving before readiness as asked");
    std::exit(std::atoi(status));
  }
  if (const char* delay = env("TESTCORE_READY_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
}

const json* findTagged(const json& list, const std::string& tag) {
  if (!list.is_array()) return nullptr;
  for (const auto& item : list) {
    if (item.is_object() && item.value("tag", "") == tag) return &item;
  }
  return nullptr;
}

testcore::ProxyOutbound proxyFrom(const json& document) {
  testcore::ProxyOutbound proxy;
  const json* outbound = findTagged(document.at("outbounds"), "proxy");
  if (!outbound) return proxy;
  const json& server = outbound->at("settings").at("vnext").at(0);
  proxy.address = server.value("address", "");
  proxy.port = server.value("port", 0);
  proxy.uuid = server.at("users").at(0).value("id", "");
  json stream = outbound->value("streamSettings", json::object());
  proxy.tls = stream.value("security", "none") == "tls";
  json tls = stream.value("tlsSettings", json::object());
  proxy.serverName = tls.value("serverName", "");
  proxy.allowInsecure = tls.value("allowInsecure", false);
  json hosts = document.value("dns", json::object()).value("hosts", json::object());
  for (const auto& [name, value] : hosts.items()) {
    if (value.is_string()) proxy.hosts[name] = value.get<std::string>();
    if (value.is_array() && !value.empty() && value.at(0).is_string()) proxy.hosts[name] = value.at(0).get<std::string>();
  }
  return proxy;
}

int run(const json& document) {
  startTestBehaviours();
  static testcore::Counters proxyCounters;
  static testcore::Counters directCounters;
  std::map<std::string, testcore::Counters*> outbounds;
  for (const auto& outbound : document["outbounds"]) {
    std::string tag = outbound.value("tag", "");
    outbounds[tag] = tag == "proxy" ? &proxyCounters : &directCounters;
  }
  static const testcore::ProxyOutbound proxy = proxyFrom(document);

  std::string error;
  for (const auto& inbound : document["inbounds"]) {
    std::string protocol = inbound.value("protocol", "");
    if (protocol == "socks") {
      testcore::Socket listener =
          testcore::listenOn(inbound.value("listen", "127.0.0.1"), inbound.value("port", 0), error);
      if (listener == testcore::kNoSocket) {
        say("testcore: " + error);
        return 1;
      }
      testcore::serveSocks(listener, proxy, proxyCounters);
    } else if (protocol == "tun") {
      std::string name = inbound["settings"].value("name", "");
      if (testcore::createTun(name, error)) {
        say("testcore: tun adapter " + name + " up");
      } else {
        say("testcore: tun adapter " + name + " not created (" + error + "), carrying on without it");
      }
    }
  }
  if (document.contains("metrics")) {
    std::string listen = document["metrics"].value("listen", "");
    auto colon = listen.rfind(':');
    testcore::Socket listener =
        testcore::listenOn(listen.substr(0, colon), std::atoi(listen.c_str() + colon + 1), error);
    if (listener == testcore::kNoSocket) {
      say("testcore: " + error);
      return 1;
    }
    testcore::serveMetrics(listener, outbounds);
  }

  const char* readyLine = env("TESTCORE_READY_LINE");
  if (const char* nuls = env("TESTCORE_NUL_BYTES")) {
    writeOut(std::string(static_cast<std::size_t>(std::atoi(nuls)), '\0'));
  }
  std::string line = readyLine ? readyLine : kDefaultReadyLine;
  if (!line.empty()) say(line);
  waitUntilKilled();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The configuration arrives byte for byte, as on Linux.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#else
  ::signal(SIGPIPE, SIG_IGN);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  json document;
  if (args.size() == 3 && args[0] == "-test" && args[1] == "-c") {
    if (!loadChecked(args[2], document)) return kInvalidConfig;
    say("Configuration OK.");
    return 0;
  }
  if (args.size() == 3 && args[0] == "run" && args[1] == "-c") {
    if (args[2] == "stdin:" && env("TESTCORE_REFUSE_STDIN")) {
      say("testcore: refusing standard input as asked");
      return 1;
    }
    if (!loadChecked(args[2], document)) return kInvalidConfig;
    return run(document);
  }
  say("usage: xray run -c stdin: | xray run -c FILE | xray -test -c stdin:");
  return kUsage;
}
