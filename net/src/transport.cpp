/*
 * Runs HTTPS exchanges over libcurl easy handles kept in a mutex-guarded pool. `fetch` takes a
 * handle, builds a `Transfer` that resets and configures it for one request, performs it, clears
 * the options that point at the `Transfer`'s own buffers, and returns the handle to the pool with
 * its connections still open. During the transfer, `Delivery` bridges libcurl's write callback to
 * the caller's `BodyReceiver`: `begin` is called once, then the pieces, and any error or exception
 * from the receiver becomes a stop that aborts the transfer. `send` is `fetch` with a receiver
 * that gathers the whole body.
 */
#include "net/transport.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <vector>

#include "curl_handles.h"
#include "trust_anchors.h"

namespace kv::net {
namespace {

using detail::CurlHandle;
using detail::LineList;

// The smallest and largest receive buffer every libcurl takes (newer ones take more).
constexpr std::size_t kSmallestReceiveBuffer = CURL_MAX_WRITE_SIZE;
// A requested buffer of 1 MiB is held to 512 KiB, and one of 1 byte is raised to
// CURL_MAX_WRITE_SIZE.
constexpr std::size_t kLargestReceiveBuffer = 512 * 1024;

// Every connection goes to this address as far as libcurl knows when a hook opens the socket,
// so it never resolves the page's host itself.
constexpr const char* kConnectAnywhereLocally = "::127.0.0.1:";

// Null for `any`, so the protocol options are left unset and libcurl keeps its own set.
const char* schemeList(Schemes schemes) {
  switch (schemes) {
    case Schemes::web:
      return "https,http";
    case Schemes::httpsOnly:
      return "https";
    case Schemes::any:
      break;
  }
  return nullptr;
}

// An answer on its way to the receiver. Runs inside libcurl's callbacks, so nothing may be
// thrown out of it.
struct Delivery {
  CURL* curl = nullptr;
  const BodyReceiver* receiver = nullptr;
  bool begun = false;
  // The receiver's error that ended the transfer; `perform` copies it into `Exchange::stopped`.
  std::optional<Error> stopped;

  // True means carry on. On failure it records the error and returns false, which the callbacks
  // turn into an abort.
  bool stop(const Result<void>& outcome) {
    if (outcome) return true;
    stopped = outcome.error();
    return false;
  }

  // Maps exceptions to stop errors so that nothing unwinds through libcurl's C frames.
  template <class Step>
  bool guarded(Step step) {
    try {
      return step();
    } catch (const std::exception& fault) {
      return stop(makeError(fault.what()));
    } catch (...) {
      return stop(makeError("the receiver failed"));
    }
  }

  // Later calls only report whether an earlier `begin` stopped the transfer. The length is -1 when
  // libcurl knows none or cannot say.
  bool beginOnce() {
    if (begun) return !stopped;
    begun = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    if (!receiver->begin) return true;
    return guarded(
        [&] { return stop(receiver->begin(static_cast<int>(status), static_cast<std::int64_t>(length))); });
  }

  // The body is cut by `pieceLimit`: a 10-byte write with a limit of 4 gives pieces of 4, 4 and 2.
  // A limit of zero gives one piece of the whole write.
  bool deliver(std::string_view body) {
    if (!receiver->piece) return true;
    return guarded([&] {
      const std::size_t limit = receiver->pieceLimit > 0 ? receiver->pieceLimit : body.size();
      while (!body.empty()) {
        std::string_view piece = body.substr(0, limit);
        if (!stop(receiver->piece(piece))) return false;
        body.remove_prefix(piece.size());
      }
      return true;
    });
  }
};

// Returning anything other than `length` makes libcurl end the transfer with a write error, so 0
// is how a stop reaches it.
size_t receiveBody(char* data, size_t size, size_t count, void* target) {
  auto* delivery = static_cast<Delivery*>(target);
  const size_t length = size * count;
  if (!delivery->beginOnce()) return 0;
  if (!delivery->deliver(std::string_view(data, length))) return 0;
  return length;
}

// A nonzero return aborts the transfer, which libcurl reports as aborted by callback.
int stopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelScope*>(cancel)->cancelled() ? 1 : 0;
}

curl_socket_t openThroughHook(void* hook, curlsocktype purpose, curl_sockaddr* /*address*/) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  try {
    const platform::NativeSocket socket = (*static_cast<const OpenSocket*>(hook))();
    if (socket == platform::kNoSocket) return CURL_SOCKET_BAD;
    return static_cast<curl_socket_t>(socket);
  } catch (...) {
    return CURL_SOCKET_BAD;
  }
}

// Tells libcurl to skip connect(), since the hook's socket is already connected.
int alreadyConnected(void* /*hook*/, curl_socket_t /*socket*/, curlsocktype /*purpose*/) {
  return CURL_SOCKOPT_ALREADY_CONNECTED;
}

}  // namespace

struct Transport::Impl {
  explicit Impl(TrustAnchors anchors) : trust(std::move(anchors)) {}

  detail::TrustStore trust;
  std::mutex poolMutex;
  std::vector<CurlHandle> idle;  // each keeps its own live connections for the next request

  // Hands out the most recently returned handle. The lock covers only the pool, and
  // `curl_easy_init` may yield null, which `fetch` checks.
  CurlHandle take() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        CurlHandle handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return CurlHandle(curl_easy_init());
  }

  // Only `take` removes handles, so the pool grows to the largest number of concurrent fetches and
  // never shrinks.
  void giveBack(CurlHandle handle) {
    std::lock_guard lock(poolMutex);
    idle.push_back(std::move(handle));
  }
};

// Every option of one transfer, on a handle fresh from the pool. Whatever the options point at
// lives in this object, which outlives the transfer.
class Transfer {
 public:
  // Configuring happens here, and its outcome is kept so that `perform` can report a failed set-up
  // without running libcurl.
  Transfer(CURL* curl, const detail::TrustStore& trust, const Request& request, const RequestSettings& settings,
           const BodyReceiver& receiver)
      : curl_(curl), settings_(settings), delivery_{.curl = curl, .receiver = &receiver, .begun = false, .stopped = {}} {
    configured_ = configure(trust, request);
  }

  // The header and connect-to lists are freed after this body, when the members are destroyed, so
  // the handle must stop naming them first.
  ~Transfer() {
    // The buffers named in the options die with this object; the handle goes back to the pool.
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, nullptr);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // An `Exchange` with a nonzero status can still carry a failure, for example a body cut short.
  Exchange perform() {
    if (!configured_) return Exchange{.status = 0, .stopped = std::nullopt, .failure = configured_.error().message};
    const CURLcode result = curl_easy_perform(curl_);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    // An answer whose body never started (empty, or cut before its first byte) is begun here.
    if (status != 0) delivery_.beginOnce();
    Exchange exchange{.status = static_cast<int>(status), .stopped = delivery_.stopped, .failure = std::nullopt};
    if (result != CURLE_OK) {
      // `errorText_` starts zeroed, so an empty buffer means libcurl left no detail and the
      // generic text for the code is used.
      exchange.failure = errorText_[0] != '\0' ? std::string(errorText_) : std::string(curl_easy_strerror(result));
    }
    return exchange;
  }

 private:
  Result<void> configure(const detail::TrustStore& trust, const Request& request);

  CURL* curl_;
  const RequestSettings& settings_;
  Delivery delivery_;
  LineList headers_;
  LineList connectTo_;
  char errorText_[CURL_ERROR_SIZE] = {};
  Result<void> configured_;
};

Result<void> Transfer::configure(const detail::TrustStore& trust, const Request& request) {
  // Clears the previous request's options but keeps the handle's live connections and caches for
  // reuse.
  curl_easy_reset(curl_);
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    if (!detail::appendLine(headers_, line.c_str())) return makeError("could not build the request headers");
  }
  // libcurl adds "Expect: 100-continue" to larger POSTs, and a form content type to a POST
  // without one; neither belongs to our requests.
  std::vector<const char*> suppressed = {"Expect:"};
  if (!request.body) suppressed.push_back("Content-Type:");
  // A header name with nothing after the colon makes libcurl drop its own header of that name
  // instead of sending it.
  for (const char* line : suppressed) {
    if (!detail::appendLine(headers_, line)) return makeError("could not build the request headers");
  }

  curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText_);
  // Keeps libcurl from using signals for its time-outs, which threads in one process cannot share.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  // Straight to the server, whatever the system or the environment says about proxies.
  curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
  if (const char* schemes = schemeList(settings_.schemes)) curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, schemes);
  // With zero redirects, a 3xx answer is returned as it is. Followed redirects are held to the
  // same scheme list.
  if (settings_.redirects > 0) {
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, static_cast<long>(settings_.redirects));
    if (const char* schemes = schemeList(settings_.schemes)) {
      curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    }
  } else {
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (settings_.tls12AtLeast) curl_easy_setopt(curl_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // HTTP/2 only over TLS; plain http stays on HTTP/1.1.
  curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  trust.configure(curl_);

  const Limits& limits = settings_.limits;
  if (limits.total.count() > 0) curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  if (limits.connect.count() > 0) {
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  }
  // A transfer averaging under one byte per second for `stall` seconds is ended.
  if (limits.stall.count() > 0) {
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  }
  if (settings_.receiveBuffer > 0) {
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp(settings_.receiveBuffer, kSmallestReceiveBuffer, kLargestReceiveBuffer)));
  }
  // libcurl calls the progress function only when NOPROGRESS is off.
  if (settings_.cancel != nullptr) {
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &stopWhenCancelled);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, settings_.cancel);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  }
  if (settings_.openSocket) {
    if (!detail::appendLine(connectTo_, kConnectAnywhereLocally)) return makeError("could not build the request");
    curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connectTo_.get());
    curl_easy_setopt(curl_, CURLOPT_OPENSOCKETFUNCTION, &openThroughHook);
    curl_easy_setopt(curl_, CURLOPT_OPENSOCKETDATA, &settings_.openSocket);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, &alreadyConnected);
    curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
  }

  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_.get());
  // HTTPGET also undoes any POST state. Every other method sends a body, empty when there is none.
  if (request.method == "GET") {
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    const std::string& body = request.body ? *request.body : std::string();
    // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes,
    // embedded NULs included, and the body need not outlive this call.
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &receiveBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &delivery_);
  return {};
}

Transport::Transport(TrustAnchors anchors) : impl_(std::make_unique<Impl>(std::move(anchors))) {}

Transport::~Transport() = default;

bool Transport::privateCaReadable() const { return impl_->trust.privateCaReadable(); }

// The inner block destroys the `Transfer`, clearing its options, before the handle returns to the
// pool; this happens on a failed exchange as well.
Exchange Transport::fetch(const Request& request, const RequestSettings& settings, const BodyReceiver& receiver) {
  CurlHandle handle = impl_->take();
  if (!handle) return Exchange{.status = 0, .stopped = std::nullopt, .failure = "could not create an HTTP handle"};
  Exchange exchange;
  {
    Transfer transfer(handle.get(), impl_->trust, request, settings, receiver);
    exchange = transfer.perform();
  }
  impl_->giveBack(std::move(handle));
  return exchange;
}

// No receiver `begin` is given, so only the pieces are gathered. A status of zero means no answer
// came and becomes the transport's error; any status keeps the body read so far.
Result<Answer> Transport::send(const Request& request, const RequestSettings& settings) {
  Answer answer;
  const BodyReceiver collect{
      .begin = {},
      .piece =
          [&answer](std::string_view piece) -> Result<void> {
        answer.body.append(piece);
        return {};
      },
      .pieceLimit = 0,
  };
  Exchange exchange = fetch(request, settings, collect);
  if (exchange.status == 0) return makeError(exchange.failure ? *exchange.failure : "no answer from the server");
  answer.status = exchange.status;
  return answer;
}

}  // namespace kv::net
