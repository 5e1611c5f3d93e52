// The reference panel, started per test on free ports.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "platform/child_process.h"
#include "support.h"

namespace kv::test {

class Panel {
 public:
  // `corePack` empty: the panel serves no pack (404).
  explicit Panel(const std::filesystem::path& corePack) {
    std::vector<std::string> args = {KV_DEVPANEL_SERVER, "--cert", std::string(KV_DEVCA_DIR) + "/server.pem", "--key",
                                     std::string(KV_DEVCA_DIR) + "/server.key", "--port", "0", "--quiet"};
    if (!corePack.empty()) {
      args.push_back("--core-pack");
      args.push_back(corePack.string());
    }
    auto child = platform::ChildProcess::start(platform::ChildSpec{KV_NODE_EXE, args, {}, false, dir_ / "panel.out"});
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return;
    }
    process_ = std::move(child).value();
    std::smatch match;
    static const std::regex ready("READY https://localhost:([0-9]+)/api/v1");
    bool up = waitFor([&] {
      std::string out = readFile(dir_ / "panel.out");
      if (!std::regex_search(out, match, ready)) return false;
      port_ = std::stoi(match[1]);
      return true;
    });
    if (!up) ADD_FAILURE() << "panel did not start: " << readFile(dir_ / "panel.out");
  }

  int port() const { return port_; }
  std::string packUrl() const { return "https://localhost:" + std::to_string(port_) + "/downloads/core-linux.zip"; }

  // A behaviour rule through the control endpoint.
  void rule(const std::string& json) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string url = "https://localhost:" + std::to_string(port_) + "/__control/rules";
    std::string ca = std::string(KV_DEVCA_DIR) + "/ca.pem";
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    EXPECT_EQ(code, CURLE_OK);
    EXPECT_EQ(status, 200) << json;
  }

  void stop() { process_.reset(); }

 private:
  TempDir dir_;
  std::unique_ptr<platform::ChildProcess> process_;
  int port_ = 0;
};

}  // namespace kv::test
