// Every TLS user of the client (the service client, the downloads, the latency probe)
// trusts what the Windows ROOT store trusts, with no private CA given: the test puts a
// certificate authority into that store and kv_tls_fetch reaches a loopback HTTPS server
// whose certificate it signed; a server from an authority the store does not hold is
// refused. The helper also starts the Windows stand-in core through the real core manager
// and probes through its probe port, which relays to a node of the helper's: a figure with
// the node up, -1 with it gone.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/child_support.h"
#include "platform/command.h"

namespace kv::platform {
namespace {

// Both made by the build with cmake/make-dev-ca.sh, as Windows paths.
const std::string kTrustedCaDir = KV_TEST_TRUSTED_CA_DIR;
const std::string kStrangerCaDir = KV_TEST_STRANGER_CA_DIR;
// The stand-in core built for Windows (xray.exe in the development core pack).
const std::string kStandInCore = KV_TEST_STANDIN_CORE;

std::vector<BYTE> derOfPemFile(const std::string& path) {
  std::string pem = test::readFile(path);
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                            nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

// The machine's ROOT store as kept in the registry, where an administrator (the client
// runs as one) adds an authority without the confirmation the per-user store asks for. Each change is its own
// open and close: the store is written back when closed, and only then do other
// processes see the change.
class MachineRootStore {
 public:
  MachineRootStore()
      : store_(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT")) {}
  ~MachineRootStore() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  MachineRootStore(const MachineRootStore&) = delete;
  MachineRootStore& operator=(const MachineRootStore&) = delete;

  bool add(const std::vector<BYTE>& der) {
    return store_ != nullptr && CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(),
                                                                 static_cast<DWORD>(der.size()),
                                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  }
  // Every copy, so a run that died half-way leaves nothing that spoils the next. Deleted
  // only once the walk is over: deleting under the walk restarts it under Wine.
  void remove(const std::vector<BYTE>& der) {
    if (store_ == nullptr) return;
    std::vector<PCCERT_CONTEXT> copies;
    PCCERT_CONTEXT found = nullptr;
    while ((found = CertEnumCertificatesInStore(store_, found)) != nullptr) {
      if (found->cbCertEncoded == der.size() && std::equal(der.begin(), der.end(), found->pbCertEncoded)) {
        copies.push_back(CertDuplicateCertificateContext(found));
      }
    }
    for (PCCERT_CONTEXT copy : copies) CertDeleteCertificateFromStore(copy);
  }

 private:
  HCERTSTORE store_;
};

// The authority is trusted by the machine for as long as this lives.
class TrustedAuthority {
 public:
  explicit TrustedAuthority(std::vector<BYTE> der) : der_(std::move(der)) {
    MachineRootStore().remove(der_);
    added_ = MachineRootStore().add(der_);
  }
  ~TrustedAuthority() { MachineRootStore().remove(der_); }
  TrustedAuthority(const TrustedAuthority&) = delete;
  TrustedAuthority& operator=(const TrustedAuthority&) = delete;
  bool added() const { return added_; }

 private:
  std::vector<BYTE> der_;
  bool added_ = false;
};

// "service: ok" and the like, by way, with the helper's whole report.
struct Fetched {
  std::map<std::string, bool> ok;
  std::string report;
};

Fetched fetchFrom(const std::string& caDir) {
  auto helper = test::ownExecutable().parent_path() / "kv_tls_fetch.exe";
  auto run = runCapture(helper.string(), {caDir + "/server.pem", caDir + "/server.key", kStandInCore},
                        Milliseconds{120'000});
  std::map<std::string, bool> outcomes;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    outcomes[line.substr(0, colon)] = line.compare(colon + 2, 2, "ok") == 0;
  }
  EXPECT_TRUE(run.ok()) << run.output;
  for (const char* way : {"service", "download", "probe", "core start", "core probe", "core probe, node gone"}) {
    EXPECT_EQ(outcomes.count(way), 1u) << run.output;
  }
  return {outcomes, run.output};
}

TEST(SystemRootStore, ServiceDownloadAndProbeTrustTheWindowsRootStoreAndRefuseOthers) {
  const std::vector<BYTE> trustedCa = derOfPemFile(kTrustedCaDir + "/ca.pem");
  ASSERT_FALSE(trustedCa.empty());
  const std::vector<std::string> ways = {"service", "download", "probe", "core probe"};
  MachineRootStore().remove(trustedCa);

  auto before = fetchFrom(kTrustedCaDir);
  for (const auto& way : ways) EXPECT_FALSE(before.ok[way]) << "trusted an authority the store lacks\n" << before.report;

  TrustedAuthority trusted(trustedCa);
  ASSERT_TRUE(trusted.added());
  auto reached = fetchFrom(kTrustedCaDir);
  for (const auto& way : ways) EXPECT_TRUE(reached.ok[way]) << "did not trust the ROOT store\n" << reached.report;
  EXPECT_TRUE(reached.ok["core start"]) << reached.report;
  // The server is trusted now, so a -1 can only be the node's absence.
  EXPECT_TRUE(reached.ok["core probe, node gone"]) << reached.report;
  auto stranger = fetchFrom(kStrangerCaDir);
  for (const auto& way : ways) EXPECT_FALSE(stranger.ok[way]) << "trusted an unknown authority\n" << stranger.report;
}

}  // namespace
}  // namespace kv::platform
