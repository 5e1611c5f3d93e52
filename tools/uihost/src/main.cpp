// kv_uihost: serves the embedded page on loopback with the real bridge behind it.
// Prints "READY <url>" once listening; the URL carries the run's token. Options point
// the client at a service, core pack and probe page of the caller's (see host_options.h).
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/page_calls.h"
#include "app/client.h"
#include "app/page.h"
#include "host_options.h"
#include "loopback_server.h"
#include "page_shim.h"
#include "store/log.h"
#include "store/store.h"

namespace {

using kv::uihost::HttpRequest;
using kv::uihost::HttpResponse;

constexpr int kTokenDigits = 32;
constexpr const char* kTokenParameter = "token";

HttpResponse respond(int status, std::string body, std::string contentType = "text/plain; charset=utf-8") {
  HttpResponse response;
  response.status = status;
  response.contentType = std::move(contentType);
  response.body = std::move(body);
  return response;
}

// The argument text as the window would hand it over: an object's JSON, or the page's own text.
std::string argumentText(const nlohmann::json& call) {
  auto args = call.find("args");
  if (args == call.end() || args->is_null()) return "{}";
  if (args->is_string()) return args->get<std::string>();
  return args->dump();
}

class Host {
 public:
  Host(kv::bridge::App& app, std::string token, std::string page)
      : token_(std::move(token)),
        page_(std::move(page)),
        calls_([&app](const std::string& method, const std::string& arguments) { return app.handle(method, arguments); }) {}

  HttpResponse handle(const HttpRequest& request) {
    if (request.path == "/") {
      if (request.method != "GET") return respond(405, "method not allowed");
      if (!kv::uihost::sameSecret(kv::uihost::queryValue(request.query, kTokenParameter), token_)) {
        return respond(403, "forbidden");
      }
      return respond(200, page_, "text/html; charset=utf-8");
    }
    if (request.path == kv::uihost::kCallPath) {
      if (request.method != "POST") return respond(405, "method not allowed");
      if (!kv::uihost::sameSecret(request.header("x-uihost-token"), token_)) return respond(403, "forbidden");
      return call(request.body);
    }
    return respond(404, "not found");
  }

 private:
  HttpResponse call(const std::string& body) {
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("method") || !parsed["method"].is_string()) {
      return respond(400, "expected {\"method\": text, \"args\": {...}}");
    }
    auto reply = std::make_shared<std::promise<std::string>>();
    auto answer = reply->get_future();
    // Served as the window serves the page.
    calls_.serve(parsed["method"].get<std::string>(), argumentText(parsed),
                 [reply](std::string envelope) { reply->set_value(std::move(envelope)); });
    return respond(200, answer.get(), "application/json; charset=utf-8");
  }

  std::string token_;
  std::string page_;
  kv::app::PageCalls calls_;
};

// Ctrl-C or a test's SIGTERM ends the host the way "quit" does, so the client's
// teardown still runs (a connection made through the host undoes its system changes).
void stopOnTerminationSignals(std::shared_ptr<kv::uihost::LoopbackServer> server) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, server = std::move(server)] {
    int received = 0;
    sigwait(&signals, &received);
    server->stop();
  }).detach();
}

kv::Result<kv::app::ClientOptions> clientOptions(const kv::uihost::HostOptions& host) {
  kv::app::ClientOptions options;
  options.apiPrimaryBase = host.apiBase;
  options.apiFallbackBase = host.apiFallback;
  options.corePackUrls = host.corePackUrls;
  options.corePackSha256 = host.corePackSha256;
  options.probeUrl = host.probeUrl;
  if (!host.caFile.empty()) {
    std::ifstream file(host.caFile, std::ios::binary);
    std::ostringstream pem;
    pem << file.rdbuf();
    if (!file || pem.str().empty()) return kv::makeError("--ca: cannot read " + host.caFile);
    options.privateCaPem = pem.str();
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = kv::uihost::parseHostOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed) {
    std::cerr << "uihost: " << parsed.error().message << "\n" << kv::uihost::kUsage;
    return 2;
  }
  auto options = clientOptions(parsed.value());
  if (!options) {
    std::cerr << "uihost: " << options.error().message << "\n";
    return 2;
  }

  auto token = kv::randomHex(kTokenDigits);
  if (!token) {
    std::cerr << "uihost: no random token: " << token.error().message << "\n";
    return 1;
  }
  auto listening = kv::uihost::LoopbackServer::listen();
  if (!listening) {
    std::cerr << "uihost: " << listening.error().message << "\n";
    return 1;
  }
  std::shared_ptr<kv::uihost::LoopbackServer> shared = std::move(listening).value();
  auto& server = *shared;
  // Before any other thread starts, so every thread inherits the blocked signals.
  stopOnTerminationSignals(shared);

  auto client = kv::app::Client::load(options.value());
  // As the window's run does, so the page sees the core being prepared and then ready.
  client->startCorePreparation();
  std::string page(kv::app::embeddedPage());
  if (page.empty()) page = kv::app::kMissingPage;
  Host host(client->app(), token.value(), kv::uihost::injectShim(page, token.value()));
  client->app().setQuit([shared] { shared->stop(); });

  std::cout << "READY http://127.0.0.1:" << server.port() << "/?" << kTokenParameter << "=" << token.value()
            << std::endl;
  server.run([&host](const HttpRequest& request) { return host.handle(request); });

  client->shutdown(true, "");
  return 0;
}
