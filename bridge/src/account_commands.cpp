/*
 * Registers the page's account commands on an App, each a closure over one shared copy of the
 * services. A command reads its arguments from the payload, calls the matching api function, and
 * turns a failed result into a failure reply carrying the server's message, or a good one into the
 * page's data. changePassword also clears and saves the stored session. logout starts the server
 * logout in the background and ends any connection.
 */
#include "bridge/account_commands.h"

#include <memory>

#include "api/accounts.h"
#include "api/records.h"
#include "api/service_reads.h"

namespace kv::bridge {
namespace {

// One conversion serves every result type, so all commands word their failures the same way.
template <class T>
Reply failureOf(const api::ApiResult<T>& result) {
  return Reply::failure(api::serverMessage(result.error()));
}

}  // namespace

void addAccountCommands(App& app, AccountServices services) {
  // The commands outlive this call; they share one copy of the services.
  auto s = std::make_shared<AccountServices>(std::move(services));

  app.addCommand("bootstrap", [s](const CallPayload&) {
    auto result = api::apiBootstrap(s->api);
    if (!result) return failureOf(result);
    return Reply::success(api::toPageJson(result.value()));
  });

  app.addCommand("login", [s](const CallPayload& payload) {
    auto result = api::apiLogin(s->api, s->keys, payload.str("username"), payload.str("password"));
    if (!result) return failureOf(result);
    const auto& login = result.value();
    return Reply::success({{"username", login.User.Username},
                           {"kicked_previous", login.KickedPrevious},
                           {"must_change_password", login.User.MustChangePassword}});
  });

  app.addCommand("register", [s](const CallPayload& payload) {
    auto result = api::apiRegister(s->api, s->keys, payload.str("email"), payload.str("code"),
                                   payload.str("username"), payload.str("password"));
    if (!result) return failureOf(result);
    // The username in the reply is whatever the store holds once registration has returned.
    return Reply::success({{"username", s->store.read().Username}});
  });

  // Builds one command per purpose: "sendCode" asks for a "register" code and "resetCode" for a
  // "reset" code, both sent to the "email" argument.
  auto sendCode = [s](const std::string& purpose) {
    return [s, purpose](const CallPayload& payload) {
      auto result = api::apiSendCodePurpose(s->api, payload.str("email"), purpose);
      if (!result) return failureOf(result);
      return Reply::success({{"message", result.value()}});
    };
  };
  app.addCommand("sendCode", sendCode("register"));
  app.addCommand("resetCode", sendCode("reset"));

  app.addCommand("resetPassword", [s](const CallPayload& payload) {
    auto result =
        api::apiResetPassword(s->api, payload.str("email"), payload.str("code"), payload.str("new_password"));
    if (!result) return failureOf(result);
    return Reply::success({{"username", result.value()}});
  });

  app.addCommand("changePassword", [s](const CallPayload& payload) {
    auto result = api::apiChangePassword(s->api, payload.str("old_password"), payload.str("new_password"),
                                         payload.str("confirm_password"));
    if (!result) return failureOf(result);
    // Runs only after the server accepted the change; the session is cleared and saved at once, so
    // it is gone even if the program ends right after.
    s->store.clearSession();
    s->store.save();
    return Reply::success({{"message", kPasswordChangedMessage}});
  });

  app.addCommand("logout", [s](const CallPayload&) {
    // The server logout runs in the background so the reply does not wait on the network, and its
    // outcome is not reported; the task holds s, which keeps the services alive.
    s->runInBackground([s] { api::apiLogout(s->api); });
    s->shutdown(true, "");
    return Reply::success({{"username", s->store.read().Username}});
  });

  app.addCommand("me", [s](const CallPayload&) {
    auto result = api::apiMe(s->api);
    if (!result) return failureOf(result);
    return Reply::success(api::toPageJson(result.value()));
  });

  app.addCommand("quota", [s](const CallPayload&) {
    auto result = api::apiQuota(s->api);
    if (!result) return failureOf(result);
    // Handed to the page as the API returned it, without the toPageJson step that bootstrap, me
    // and nodes take.
    return Reply::success(result.value());
  });

  app.addCommand("nodes", [s](const CallPayload&) {
    auto result = api::apiNodes(s->api);
    if (!result) return failureOf(result);
    return Reply::success(api::toPageJson(result.value()));
  });
}

}  // namespace kv::bridge
