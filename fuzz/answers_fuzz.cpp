// The service's answers: every record decoded from a body, its page form, and the error body of a
// failed answer. The first byte picks the record, the rest is the body.
#include "api/api_error.h"
#include "api/records.h"
#include "fuzz_support.h"

namespace {

template <class T>
void decodeAndShow(std::string_view body) {
  auto record = kv::api::decodeAnswer<T>(body);
  if (!record.ok()) {
    kv::fuzz::require(record.error().message == kv::api::kBadAnswerMessage, "a failed decode says the bad-answer text");
    return;
  }
  if constexpr (std::is_same_v<T, kv::api::FreeForm> || std::is_same_v<T, kv::api::LoginResult> ||
                std::is_same_v<T, kv::api::ConnectResult>) {
  } else if constexpr (std::is_same_v<T, std::optional<kv::api::VersionInfo>>) {
    if (record.value()) (void)kv::api::toPageJson(*record.value()).dump();
  } else {
    (void)kv::api::toPageJson(record.value()).dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body = kv::fuzz::textOf(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: decodeAndShow<kv::api::FreeForm>(body); break;
    case 1: decodeAndShow<kv::api::LoginResult>(body); break;
    case 2: decodeAndShow<kv::api::MeResult>(body); break;
    case 3: decodeAndShow<kv::api::NodeListResult>(body); break;
    case 4: decodeAndShow<kv::api::BootstrapResult>(body); break;
    case 5: decodeAndShow<kv::api::ConnectResult>(body); break;
    case 6: decodeAndShow<std::optional<kv::api::VersionInfo>>(body); break;
    default: {
      // Any status, with the body that came with it.
      int status = size > 1 ? static_cast<int>(data[1]) * 3 : 0;
      auto error = kv::api::apiErrorFromAnswer(status, std::string(body));
      (void)error.Error();
      break;
    }
  }
  return 0;
}
