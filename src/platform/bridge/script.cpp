/*
 * Builds the two scripts the host runs in a web page: the bridge, from a fixed template whose
 * @NAME@ placeholders are filled with numbers and ASCII JSON string literals, and one settle call
 * for each answered request. The bridge keeps each call's resolve and reject functions in a map
 * keyed by a call id that counts up from 1. settle_script later calls the bridge's __settle with
 * the document nonce and id the call carried, which finishes that promise. The nonce is drawn by
 * crypto.getRandomValues each time the bridge runs, so a settle aimed at an earlier load of the
 * page matches nothing and is dropped. __settle deletes an entry before resolving it, so a second
 * settle for the same id does nothing.
 */
#include "platform/bridge/script.hpp"

#include "platform/bridge/delivery.hpp"
#include "platform/concat.hpp"
#include "platform/posix/random.hpp"

namespace zorvin::platform::bridge {

namespace {

constexpr std::size_t CHANNEL_NAME_BYTES = 16;  // 128 bits, as the invoke key

// Everything the bridge uses is taken before any page script runs, so a page
// that replaces globals can neither read the key nor change what is sent.
// The key and the channel's name live only in this closure.
constexpr std::string_view BRIDGE_TEMPLATE = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__ZORVIN_HOST__")) return;
  var channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers[@CHANNEL@];
  if (!channel) return;
  var KEY = @KEY@;
  var post = Function.prototype.call.bind(channel.postMessage, channel);
  var stringify = JSON.stringify;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var U8 = Uint8Array;
  var arrayFrom = Array.from;
  var Str = String;
  var PromiseCtor = Promise;
  var test = Function.prototype.call.bind(RegExp.prototype.test);
  // JSON.stringify writes a lone surrogate as an escape (a paired one as it
  // is), and no Unicode text, the host's included, can hold one: such a
  // call could never be read.
  var LONE_SURROGATE = /(^|[^\\])(\\\\)*\\ud[89a-f]/i;
  var pending = new Map();
  var pendingGet = Map.prototype.get.bind(pending);
  var pendingSet = Map.prototype.set.bind(pending);
  var pendingDelete = Map.prototype.delete.bind(pending);
  var ORIGIN = Str(location.href);
  // The host reads no longer call from the app's own page. From a page of
  // another origin, whose every call it refuses, it reads no more than the
  // head that names the call; a longer one is not worth sending.
  var LOCAL_ORIGIN = @LOCAL_ORIGIN@;
  var rest = ORIGIN.slice(LOCAL_ORIGIN.length);
  var local = ORIGIN.slice(0, LOCAL_ORIGIN.length) === LOCAL_ORIGIN &&
      (rest === "" || "/?#".indexOf(rest.charAt(0)) >= 0);
  var MAX_LENGTH = local ? @MAX_LENGTH@ : @REMOTE_MAX_LENGTH@;
  var TOO_LONG = "its text is longer than " + MAX_LENGTH + " characters" +
      (local ? "" : ", the most a page of another origin may send");
  var words = new Uint32Array(4);
  crypto.getRandomValues(words);
  var DOC = "";
  for (var i = 0; i < words.length; i++) DOC += words[i].toString(16);
  var nextId = 1;

  function bytesOf(args) {
    if (args instanceof ArrayBufferCtor) return arrayFrom(new U8(args));
    return arrayFrom(new U8(args.buffer, args.byteOffset, args.byteLength));
  }

  function invoke(cmd, args, options) {
    return new PromiseCtor(function (resolve, reject) {
      var name = Str(cmd);
      var body;
      if (args instanceof ArrayBufferCtor || isView(args)) {
        body = '"bytes":' + stringify(bytesOf(args));
      } else {
        var text = stringify(args === undefined ? {} : args);
        if (text === undefined) throw new TypeError("invoke arguments cannot be sent");
        body = '"args":' + text;
      }
      var id = nextId++;
      var message = '{"key":' + stringify(KEY) + ',"doc":' + stringify(DOC) +
          ',"id":' + id + ',"cmd":' + stringify(name) +
          ',"origin":' + stringify(ORIGIN) + ',' + body + '}';
      if (test(LONE_SURROGATE, message)) {
        reject("Command " + name + " could not be sent: its text holds a lone UTF-16 surrogate");
        return;
      }
      if (message.length > MAX_LENGTH) {
        reject("Command " + name + " could not be sent: " + TOO_LONG);
        return;
      }
      pendingSet(id, { resolve: resolve, reject: reject });
      try {
        post(message);
      } catch (e) {
        pendingDelete(id);
        throw e;
      }
    });
  }

  function settle(doc, id, ok, value) {
    if (doc !== DOC) return;
    var p = pendingGet(id);
    if (!p) return;
    pendingDelete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }

  var host = {};
  defineProperty(host, "invoke", { value: invoke, enumerable: true });
  defineProperty(host, "__settle", { value: settle });
  defineProperty(window, "__ZORVIN_HOST__", { value: freeze(host), enumerable: false });
})();
)JS";

// Quotes s as a JSON string literal with every non-ASCII character escaped, so it can be pasted
// into the script as a JavaScript string; bytes that are not valid UTF-8 are replaced instead of
// making dump throw.
std::string js_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Each search resumes just past the inserted text, so text that a replacement brings in is not
// matched again by the same call. Example: replacing "@A@" with "x@A@" in "@A@" gives "x@A@" and
// stops.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (auto pos = s.find(what); pos != std::string::npos;
       pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

}  // namespace

// Fails with the random source's own error text; otherwise the name is "zorvin" followed by the
// hex text.
Result<std::string> draw_channel_name() {
  auto random = posix::random_hex(CHANNEL_NAME_BYTES);
  if (!random) return std::unexpected(random.error());
  return concat("zorvin", *random);
}

// The key is substituted last, so no later pass searches its text for a placeholder. In the page,
// the local test treats LOCAL_ORIGIN as a prefix that must be followed by end of text, "/", "?" or
// "#". An address that merely continues the same characters is therefore another origin and gets
// the shorter limit.
std::string bridge_script(std::string_view invoke_key, std::string_view channel) {
  std::string s(BRIDGE_TEMPLATE);
  replace_all(s, "@MAX_LENGTH@", std::to_string(MAX_MESSAGE_LENGTH));
  replace_all(s, "@REMOTE_MAX_LENGTH@", std::to_string(REMOTE_HEAD_LENGTH));
  replace_all(s, "@LOCAL_ORIGIN@", js_string(LOCAL_ORIGIN));
  replace_all(s, "@CHANNEL@", js_string(channel));
  replace_all(s, "@KEY@", js_string(invoke_key));
  return s;
}

// The leading window.__ZORVIN_HOST__&& makes the script evaluate to a harmless false in a page
// where the bridge returned early without defining the object, such as one with no matching
// message channel. ok chooses between the stored resolve and reject.
std::string settle_script(std::string_view doc, std::uint64_t id, bool ok,
                          const Json& value) {
  // ASCII-only JSON is a valid script expression whatever the value holds.
  return concat("window.__ZORVIN_HOST__&&window.__ZORVIN_HOST__.__settle(",
                js_string(doc), ",", id, ",", ok ? "true" : "false", ",",
                value.dump(-1, ' ', true, Json::error_handler_t::replace), ");");
}

}  // namespace zorvin::platform::bridge
