/*
 * Builds the page the host serves. A script, made of two fixed halves around the run's token, is
 * inserted right after the document's "<head>" tag, or at the very start when that tag is absent.
 */
#include "page_shim.h"

namespace kv::uihost {
namespace {

// The reply text is returned as the window's binding returns it, so the page parses it itself.
constexpr std::string_view kShimBefore = R"(<script>
(function () {
  if (typeof window.nativeCall === 'function') return;
  var token = ')";
constexpr std::string_view kShimAfter = R"(';
  window.nativeCall = function (method, argumentText) {
    var args = {};
    try { args = JSON.parse(argumentText || '{}'); } catch (e) { args = argumentText; }
    return fetch('/call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Uihost-Token': token },
      body: JSON.stringify({ method: String(method), args: args })
    }).then(function (response) {
      if (!response.ok) throw new Error('HTTP ' + response.status);
      return response.text();
    });
  };
})();
</script>)";

}  // namespace

std::string injectShim(std::string_view page, std::string_view token) {
  std::string shim = std::string(kShimBefore) + std::string(token) + std::string(kShimAfter);
  std::string document(page);
  auto head = document.find("<head>");
  // Only a literal "<head>" matches. A head tag with attributes falls back to position 0.
  std::size_t at = head == std::string::npos ? 0 : head + std::string_view("<head>").size();
  document.insert(at, shim);
  return document;
}

}  // namespace kv::uihost
