// A provider key saved through the settings dialog survives quitting from the
// tray and starting again, kept by the user's keyring when one answers on the
// session bus, and by the page's own seal when none does; in neither case is
// it anywhere in clear text, and with the keyring nothing in the data folder
// opens it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "e2e/mock_http.hpp"
#include "e2e/tray_driver.hpp"

namespace zorvin::e2e {
namespace {

constexpr int PROVIDER_PORT = 47811;  // the test flavour's provider base
constexpr const char* API_KEY = "test-key-kr-7d31e0";
constexpr const char* KEYRING_LINE = "the keyring is not used";
constexpr const char* WAITING_LINE = "waiting for the keyring to be unlocked";
constexpr const char* LOGIN_PASSWORD = "e2e-login";
constexpr const char* PROMPT_TITLE = "Unlock Login Keyring";

std::string settings_of(HostSession& host) {
  return read_local_storage(host.webview_data(), "zorvin:settings").value_or("(none)");
}

std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Whether key opens a sealed value: 12 bytes of IV, the ciphertext, a 16-byte
// tag; AES-256-GCM with the provider id as additional data.
std::optional<std::string> open_with(const unsigned char* key, const std::string& sealed,
                                     const std::string& aad, EVP_CIPHER_CTX* ctx) {
  if (sealed.size() < 12 + 16) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const int text_len = static_cast<int>(sealed.size() - 12 - 16);
  std::string plain(static_cast<std::size_t>(text_len), '\0');
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, bytes) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx, out, &len, bytes + 12, text_len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                const_cast<unsigned char*>(bytes + 12 + text_len)) == 1 &&
            EVP_DecryptFinal_ex(ctx, out + len, &len) == 1;
  if (!ok) return std::nullopt;
  return plain;
}

// What anyone who can read the data folder can try: every 32-byte run of
// each IndexedDB file as the key of every stored key value. The keys that
// open.
std::vector<std::string> recover_keys(const fs::path& data, const std::string& settings) {
  auto record = nlohmann::json::parse(settings, nullptr, false);
  std::vector<std::pair<std::string, std::string>> sealed;  // provider, bytes
  if (record.is_object() && record["apiKeys"].is_object())
    for (auto& [id, value] : record["apiKeys"].items())
      if (value.is_string()) {
        std::string v = value.get<std::string>();
        auto colon = v.rfind(':');
        sealed.emplace_back(id, base64_decode(colon == std::string::npos ? v : v.substr(colon + 1)));
      }
  std::vector<std::string> found;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(data, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string path = it->path().string();
    std::transform(path.begin(), path.end(), path.begin(), ::tolower);
    if (ec || !it->is_regular_file(ec) || path.find("indexeddb") == std::string::npos) continue;
    std::string bytes = read_text(it->path());
    for (std::size_t at = 0; at + 32 <= bytes.size(); ++at)
      for (const auto& [id, value] : sealed)
        if (auto plain = open_with(reinterpret_cast<const unsigned char*>(bytes.data() + at), value,
                                   id, ctx))
          found.push_back(*plain);
  }
  EVP_CIPHER_CTX_free(ctx);
  return found;
}

HostSession::Options on(const SessionBus& bus) {
  return {.extra_env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}};
}

// A mock provider on loopback that answers every chat request.
struct Provider {
  HttpServer server{PROVIDER_PORT, [](const HttpRequest& req) {
                      if (req.method == "OPTIONS") return preflight_response();
                      return chat_stream({"Hello", " again."});
                    }};
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.method == "POST") out.push_back(r.headers.count("authorization") ? r.headers.at("authorization") : "");
    return out;
  }
};

// Expects the provider to see the stored key with a message sent.
void expect_the_key_used(HostSession& host, Provider& provider) {
  ASSERT_TRUE(wait_until([&] { return !provider.authorizations().empty(); }, 30s))
      << host.process().output();
  EXPECT_EQ(provider.authorizations().back(), std::string("Bearer ") + API_KEY);
}

// Starts the program again, sends a message and expects
// the provider to see the stored key.
void restart_and_expect_the_key_used(HostSession& host, Provider& provider) {
  host.restart();
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(host.send_message("are you there?"));
  expect_the_key_used(host, provider);
}

// The program with this session bus: saves the key through the dialog, quits
// from the tray, starts again and sends a message, whose request must carry
// the key.
void save_quit_start_again_and_send(const Display& display, HostSession& host) {
  Provider provider;
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(save_groq_key_through_the_dialog(host, display, API_KEY)) << settings_of(host);

  tray::Tray tray(display, host);
  ASSERT_TRUE(tray.ready());
  ASSERT_TRUE(tray.choose(1));  // "Quit"
  ASSERT_EQ(host.process().wait_exit(20s), 0) << host.process().output();

  restart_and_expect_the_key_used(host, provider);
}

TEST(Keys, ASavedKeyIsKeptByTheKeyringAndWorksAfterQuittingAndStartingAgain) {
  auto& display = shared_display();
  SessionBus bus;
  KeyringDaemon keyring(bus);
  ASSERT_TRUE(keyring.ready());
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE, on(bus));
  save_quit_start_again_and_send(display, host);
  if (HasFatalFailure()) return;

  // The record names where the key is; the keyring holds it, filed under the
  // application's identifier.
  auto record = nlohmann::json::parse(settings_of(host), nullptr, false);
  EXPECT_EQ(record["apiKeys"], nlohmann::json({{"groq", "keyring:v1:groq"}})) << record;
  auto lookup = run_command({"secret-tool", "lookup", "xdg:schema", "com.brimlark.zorvin",
                             "provider", "groq"},
                            keyring.env());
  EXPECT_EQ(lookup.output, API_KEY) << lookup.status;

  // Nowhere in the sandbox (data, cache, configuration, error stream) in
  // clear, and nothing in the data folder opens a stored value.
  EXPECT_EQ(files_holding(host.sandbox().root(), API_KEY), std::vector<fs::path>{});
  EXPECT_EQ(recover_keys(host.webview_data(), settings_of(host)), std::vector<std::string>{});
  EXPECT_TRUE(host.process().output_lines_with(KEYRING_LINE).empty()) << host.process().output();
}

TEST(Keys, WithNoKeyringOnTheBusTheKeyIsSealedByThePageAndStillWorksAfterStartingAgain) {
  auto& display = shared_display();
  SessionBus bus;  // nothing answers for the Secret Service
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE, on(bus));
  save_quit_start_again_and_send(display, host);
  if (HasFatalFailure()) return;

  auto record = nlohmann::json::parse(settings_of(host), nullptr, false);
  ASSERT_TRUE(record["apiKeys"]["groq"].is_string()) << record;
  EXPECT_TRUE(record["apiKeys"]["groq"].get<std::string>().starts_with("enc:v1:")) << record;
  EXPECT_EQ(files_holding(host.sandbox().root(), API_KEY), std::vector<fs::path>{});
  // One line for each run, naming the reason; the output of both runs is kept.
  auto lines = host.process().output_lines_with(KEYRING_LINE);
  ASSERT_EQ(lines.size(), 2u) << host.process().output();
  for (const auto& line : lines) EXPECT_NE(line.find("org.freedesktop.secrets"), std::string::npos) << line;
  // The page's seal lies beside its key: the recovery above does open it,
  // which is what the keyring is for (and shows that the search is real).
  EXPECT_EQ(recover_keys(host.webview_data(), settings_of(host)), std::vector<std::string>{API_KEY});
}

// ------------------------------------------------- a locked keyring

// A bus on which gnome-keyring can show its unlock prompt: gcr-prompter is
// started on the test's display when the keyring asks for it.
std::map<std::string, std::string> prompter_on(const Display& display) {
  return {{"org.gnome.keyring.SystemPrompter",
           "/usr/bin/env DISPLAY=" + display.name() + " NO_AT_BRIDGE=1 /usr/libexec/gcr-prompter"}};
}

// The program has run once; its record now names the keyring's Groq key,
// which the keyring holds. Not running.
void seed_key(HostSession& host, KeyringDaemon& keyring) {
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  host.stop();
  ASSERT_TRUE(write_local_storage(host.webview_data(), "zorvin:settings",
                                  R"({"activeProvider":"groq","apiKeys":{"groq":"keyring:v1:groq"}})"));
  auto env = keyring.env();
  env["SECRET"] = API_KEY;
  auto stored = run_command({"sh", "-c",
                             "printf %s \"$SECRET\" | secret-tool store --label=k xdg:schema "
                             "com.brimlark.zorvin provider groq"},
                            env);
  ASSERT_EQ(stored.status, 0) << stored.output;
}

// The same, and the keyring is locked.
void seed_locked_key(HostSession& host, KeyringDaemon& keyring) {
  seed_key(host, keyring);
  if (!::testing::Test::HasFatalFailure()) ASSERT_TRUE(keyring.lock());
}

std::optional<WindowInfo> wait_prompt(const Display& display) {
  return wait_for_window(display, {.title = PROMPT_TITLE}, 30s);
}

// An unlock prompt other than the one given.
std::optional<WindowInfo> wait_new_prompt(const Display& display, const WindowInfo& old) {
  std::optional<WindowInfo> found;
  wait_until(
      [&] {
        for (auto& w : find_windows(display, {.title = PROMPT_TITLE}))
          if (w.id != old.id) return (found = w).has_value();
        return false;
      },
      30s);
  return found;
}

bool prompt_gone(const Display& display, const WindowInfo& prompt, Millis within) {
  return wait_until(
      [&] {
        auto now = window_info(display, prompt.id);
        return !now || !now->mapped;
      },
      within);
}

void answer_prompt(const Display& display, const WindowInfo& prompt, const std::string& password) {
  ASSERT_TRUE(focus_window(display, prompt.id));
  ASSERT_TRUE(type_text(display, password));
  ASSERT_TRUE(key(display, "Return"));
  ASSERT_TRUE(prompt_gone(display, prompt, 15s));
}

// Escape on the prompt: its Cancel. Pressed again should the first press
// come before the prompt takes keys.
void dismiss_prompt(const Display& display, const WindowInfo& prompt) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(focus_window(display, prompt.id));
    ASSERT_TRUE(key(display, "Escape"));
    if (prompt_gone(display, prompt, 3s)) return;
  }
  FAIL() << "the unlock prompt did not close";
}

nlohmann::json api_keys_of(HostSession& host) {
  auto record = nlohmann::json::parse(settings_of(host), nullptr, false);
  return record.is_object() ? record["apiKeys"] : nlohmann::json();
}

// A program started on a locked keyring that holds its key: the keyring
// raises its unlock prompt on the test's display.
class LockedKeyring : public ::testing::Test {
 protected:
  // Seeds the key, locks the keyring and starts the program again; the
  // prompt it raises, or none (a fatal failure).
  std::optional<WindowInfo> start_at_the_prompt() {
    if (!keyring.ready()) {
      ADD_FAILURE() << "the keyring did not start";
      return std::nullopt;
    }
    seed_locked_key(host, keyring);
    if (HasFatalFailure()) return std::nullopt;
    host.restart();
    if (!host.wait_main_window()) {
      ADD_FAILURE() << host.process().output();
      return std::nullopt;
    }
    auto prompt = wait_prompt(display);
    if (!prompt) ADD_FAILURE() << "no unlock prompt\n" << host.process().output();
    return prompt;
  }

  Display& display = shared_display();
  SessionBus bus{prompter_on(display)};
  KeyringDaemon keyring{bus, LOGIN_PASSWORD};
  HostSession host{display, ZORVIN_TESTFLAVOUR_EXE, on(bus)};
  Provider provider;
};

// A refused unlock is a key that could not be read, not one that is not
// there: the turn says so and the record keeps the key's place.
TEST_F(LockedKeyring, ADismissedUnlockPromptKeepsTheKeyAndItWorksOnceTheKeyringIsUnlocked) {
  auto prompt = start_at_the_prompt();
  ASSERT_TRUE(prompt);
  screenshot(display, artifact_path("keyring-unlock-prompt.png"));
  dismiss_prompt(display, *prompt);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(host.send_message("are you there?"));
  // The turn asks for the key once more, so the keyring asks once more;
  // the user dismisses that prompt too.
  prompt = wait_prompt(display);
  ASSERT_TRUE(prompt) << host.process().output();
  dismiss_prompt(display, *prompt);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(host.history_holds("Your saved Groq API key could not be read")) << host.process().output();
  EXPECT_TRUE(provider.authorizations().empty());
  EXPECT_EQ(api_keys_of(host), nlohmann::json({{"groq", "keyring:v1:groq"}}));
  // Once for each prompt.
  EXPECT_EQ(host.process().output_lines_with(WAITING_LINE).size(), 2u) << host.process().output();
  // What failed is said; the keyring as a whole is still in use.
  EXPECT_EQ(host.process().output_lines_with("could not read the key of groq: the keyring is locked").size(), 2u)
      << host.process().output();
  EXPECT_TRUE(host.process().output_lines_with(KEYRING_LINE).empty()) << host.process().output();

  // The next start asks again; this time the user unlocks.
  host.restart();
  ASSERT_TRUE(host.wait_main_window());
  prompt = wait_prompt(display);
  ASSERT_TRUE(prompt) << host.process().output();
  answer_prompt(display, *prompt, LOGIN_PASSWORD);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(host.send_message("are you there?"));
  expect_the_key_used(host, provider);
  if (HasFatalFailure()) return;
  EXPECT_EQ(api_keys_of(host), nlohmann::json({{"groq", "keyring:v1:groq"}}));
}

// The user takes their time over the prompt: the host's call stays, so the
// prompt stays and the keyring daemon with it; once unlocked, the key works.
TEST_F(LockedKeyring, AnUnlockPromptLeftOpenIsNeverWithdrawnAndTheKeyWorksOnceAnswered) {
  auto prompt = start_at_the_prompt();
  ASSERT_TRUE(prompt);
  std::this_thread::sleep_for(15s);
  EXPECT_TRUE(keyring.running());
  EXPECT_TRUE(bus.has_owner("org.freedesktop.secrets"));
  auto still = window_info(display, prompt->id);
  EXPECT_TRUE(still && still->mapped) << "the prompt was withdrawn";
  EXPECT_EQ(host.process().output_lines_with(WAITING_LINE).size(), 1u) << host.process().output();
  answer_prompt(display, *prompt, LOGIN_PASSWORD);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(keyring.running());

  restart_and_expect_the_key_used(host, provider);
  EXPECT_EQ(host.process().output_lines_with(WAITING_LINE).size(), 1u) << host.process().output();
}

// The keyring daemon dies while its unlock prompt is open: the call that
// waited on it is answered (the key could not be read) rather than left
// waiting for a prompt that will never end, and the next turn connects to
// the new daemon and prompts again.
TEST_F(LockedKeyring, AKeyringThatDiesUnderItsOpenPromptIsAskedAgainByTheNextTurn) {
  auto prompt = start_at_the_prompt();
  ASSERT_TRUE(prompt);
  keyring.restart();
  ASSERT_TRUE(keyring.ready());
  ASSERT_TRUE(keyring.lock());
  EXPECT_TRUE(wait_until(
      [&] { return !host.process().output_lines_with("could not read the key of groq: the keyring went away").empty(); },
      20s))
      << host.process().output();
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(host.send_message("are you there?"));
  auto again = wait_new_prompt(display, *prompt);
  ASSERT_TRUE(again) << host.process().output();
  answer_prompt(display, *again, LOGIN_PASSWORD);
  if (HasFatalFailure()) return;
  expect_the_key_used(host, provider);
  if (HasFatalFailure()) return;
  EXPECT_EQ(api_keys_of(host), nlohmann::json({{"groq", "keyring:v1:groq"}}));
}

// What the keyring holds for Groq ("" for nothing).
std::string keyring_groq_key(const KeyringDaemon& keyring) {
  return run_command({"secret-tool", "lookup", "xdg:schema", "com.brimlark.zorvin", "provider", "groq"},
                     keyring.env())
      .output;
}

// Opens the settings with the header's gear, empties Groq's field and saves.
bool empty_groq_key_through_the_dialog(HostSession& host, const Display& display) {
  auto w = host.main_window();
  if (!w || !click(display, w->x + w->width - 42, w->y + 38)) return false;
  if (!wait_until([&] { return host.page_text(0.1, 0.5).find("AI Provider Settings") != std::string::npos; },
                  15s, 300ms))
    return false;
  // Tab from the emptied field (Groq's button is disabled now) passes the
  // "Get key" link and field of each other provider (no key, so no button),
  // then Cancel, to Save. All in the key queue: Save comes after the
  // emptying.
  if (!tab_to_groq_key_field(display) || !key(display, "ctrl+a") || !key(display, "BackSpace")) return false;
  constexpr int OTHER_PROVIDERS = 3;
  for (int i = 0; i < 2 * OTHER_PROVIDERS + 2; ++i)
    if (!key(display, "Tab")) return false;
  return key(display, "space");  // "Save"
}

// The user saves a key while the keyring is locked and leaves its unlock
// prompt open past the page's wait: the page seals the key, and the store
// lands once the password is typed. Emptying the field then takes the key
// out of the keyring too, though the record never named the keyring.
TEST(Keys, AKeyWhoseStoreLandedAfterThePageStoppedWaitingLeavesTheKeyringWhenEmptied) {
  auto& display = shared_display();
  SessionBus bus{prompter_on(display)};
  KeyringDaemon keyring{bus, LOGIN_PASSWORD};
  ASSERT_TRUE(keyring.ready());
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE, on(bus));
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(keyring.lock());
  ASSERT_TRUE(save_groq_key_through_the_dialog(host, display, API_KEY)) << settings_of(host);
  auto prompt = wait_prompt(display);
  ASSERT_TRUE(prompt) << host.process().output();
  ASSERT_TRUE(wait_until(
      [&] {
        auto keys = api_keys_of(host);
        return keys.is_object() && keys["groq"].is_string() && keys["groq"].get<std::string>().starts_with("enc:v1:");
      },
      20s))
      << settings_of(host);
  answer_prompt(display, *prompt, LOGIN_PASSWORD);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return keyring_groq_key(keyring) == API_KEY; }, 20s)) << host.process().output();

  ASSERT_TRUE(empty_groq_key_through_the_dialog(host, display));
  EXPECT_TRUE(wait_until([&] { return keyring_groq_key(keyring).empty(); }, 20s)) << host.process().output();
  EXPECT_TRUE(wait_until([&] { return api_keys_of(host) == nlohmann::json::object(); }, 20s)) << settings_of(host);
}

// A keyring that does not answer while the program starts (its daemon held
// still past the program's bound, keeping its name) is tried again at the
// next call, and used once it answers, in the same run.
TEST(Keys, AKeyringTooSlowAtTheStartIsUsedOnceItAnswers) {
  auto& display = shared_display();
  SessionBus bus;
  KeyringDaemon keyring(bus);
  ASSERT_TRUE(keyring.ready());
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE, on(bus));
  Provider provider;
  seed_key(host, keyring);
  if (HasFatalFailure()) return;
  keyring.pause();
  host.restart();
  bool late = wait_until([&] { return !host.process().output_lines_with("did not answer within 5 seconds").empty(); }, 30s);
  keyring.resume();
  ASSERT_TRUE(late) << host.process().output();
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  ASSERT_TRUE(host.send_message("are you there?"));
  expect_the_key_used(host, provider);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(host.history_holds("could not be read", 1s));
  EXPECT_EQ(host.process().output_lines_with("the keyring answers again").size(), 1u) << host.process().output();
  EXPECT_EQ(api_keys_of(host), nlohmann::json({{"groq", "keyring:v1:groq"}}));
}

// The keyring daemon restarts under a running program: the next save goes
// to the new one (not to the page's fallback), and the key works after.
TEST(Keys, AfterTheKeyringRestartsAKeyIsSavedToItWithoutRestartingTheProgram) {
  auto& display = shared_display();
  SessionBus bus;
  KeyringDaemon keyring(bus);
  ASSERT_TRUE(keyring.ready());
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE, on(bus));
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  keyring.restart();
  ASSERT_TRUE(keyring.ready());
  Provider provider;
  ASSERT_TRUE(save_groq_key_through_the_dialog(host, display, API_KEY)) << settings_of(host);
  EXPECT_EQ(api_keys_of(host), nlohmann::json({{"groq", "keyring:v1:groq"}})) << host.process().output();
  auto lookup = run_command({"secret-tool", "lookup", "xdg:schema", "com.brimlark.zorvin",
                             "provider", "groq"},
                            keyring.env());
  EXPECT_EQ(lookup.output, API_KEY) << lookup.status;
  EXPECT_TRUE(host.process().output_lines_with(KEYRING_LINE).empty()) << host.process().output();

  restart_and_expect_the_key_used(host, provider);
}

// The processes whose environment names this folder (what the program or
// anything it started would carry), by name, leaving out those of the tree
// given.
std::vector<std::string> processes_of(const fs::path& sandbox, const std::vector<pid_t>& besides = {}) {
  std::vector<std::string> out;
  for (const auto& p : list_processes()) {
    if (std::find(besides.begin(), besides.end(), p.pid) != besides.end()) continue;
    std::string env = read_text(fs::path("/proc") / std::to_string(p.pid) / "environ");
    if (p.state != 'Z' && env.find(sandbox.string()) != std::string::npos)
      out.push_back(read_text(fs::path("/proc") / std::to_string(p.pid) / "comm"));
  }
  return out;
}

// No session bus at all, as on a desktop without one (so the accessibility
// bridge is left on): nothing is started in its place, by any part of the
// program, the page's own seal keeps the key at once, and one line says why,
// in each run. A browser that "open …" starts gets the environment the
// program was given, not the program's own setting.
TEST(Keys, WithNoSessionBusNothingIsStartedAndTheKeyFallsBackAtOnce) {
  auto& display = shared_display();
  HostSession host(display, ZORVIN_TESTFLAVOUR_EXE,
                   {.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE", "AT_SPI_BUS_ADDRESS"}});
  fs::path seen = host.sandbox().root() / "browser-environment";
  fs::path browser = host.sandbox().bin() / "test-browser";
  write_script(browser, "env > " + seen.string() + ".part && mv " + seen.string() + ".part " + seen.string());
  host.sandbox().install_default_browser(browser);
  ASSERT_TRUE(host.wait_page_ready()) << host.process().output();
  // Said at start, not after a wait for a keyring.
  auto lines = host.process().output_lines_with(KEYRING_LINE);
  ASSERT_EQ(lines.size(), 1u) << host.process().output();
  EXPECT_NE(lines[0].find("there is no session bus"), std::string::npos) << lines[0];
  // While it runs, nothing but the program and its page views.
  std::vector<std::string> others;
  wait_until([&] { return !(others = processes_of(host.sandbox().root(), host.process().tree())).empty(); }, 3s);
  EXPECT_EQ(others, std::vector<std::string>{});

  ASSERT_TRUE(host.send_message("open example.com"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(seen); }, 20s)) << host.process().output();
  std::string env = read_text(seen);
  EXPECT_NE(env.find("HOME=" + host.sandbox().home().string()), std::string::npos) << env;
  EXPECT_EQ(env.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << env;

  save_quit_start_again_and_send(display, host);
  if (HasFatalFailure()) return;

  auto keys = api_keys_of(host);
  ASSERT_TRUE(keys["groq"].is_string()) << keys;
  EXPECT_TRUE(keys["groq"].get<std::string>().starts_with("enc:v1:")) << keys;
  EXPECT_EQ(host.process().output_lines_with(KEYRING_LINE).size(), 2u) << host.process().output();
  host.stop();
  std::vector<std::string> left;
  wait_until([&] { return (left = processes_of(host.sandbox().root())).empty(); }, 5s);
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace zorvin::e2e
