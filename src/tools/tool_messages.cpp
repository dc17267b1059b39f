/*
 * Turns what a tool printed into the text shown to the user by looking for known phrases in
 * lower-cased output. The first match wins, so the order of the tests carries meaning: narrow
 * causes stand before broad words such as "not found". tool_error_message serves tool runs in
 * general and splits its tests between the App Store client and the device tools, while
 * login_error_message has its own order for sign-in. An error name quoted by a device tool is
 * taken out by named_device_error and weighed before the words around it.
 */
#include "tools/tool_messages.h"

#include "common/unicode_text.h"
#include "shell/settings_file.h"
#include "tools/tool_paths.h"
#include "tools/tool_patterns.h"
#include "tools/tool_runner.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

namespace dravin {
namespace {

// The detailed log shows at most this many characters of the output.
constexpr std::size_t detailed_log_characters = 12'000;

// The text must already be lower-cased and the keywords written in lower case; a keyword with a
// capital letter would find nothing.
bool contains_any(std::string_view lowered, std::initializer_list<std::string_view> keywords)
{
    for (auto keyword : keywords) {
        if (lowered.find(keyword) != std::string_view::npos)
            return true;
    }
    return false;
}

bool mentions(std::string_view text, std::initializer_list<std::string_view> keywords)
{
    return contains_any(to_lower_ascii(text), keywords);
}

// An initializer_list does not own its strings. The tables below are static and built straight
// from braces, which keeps the lists alive as long as the table; a list assigned to a row later
// could dangle.
struct KeywordClass {
    std::initializer_list<std::string_view> keywords;
    const char* text;
};

}  // namespace

bool mentions_two_factor(std::string_view text)
{
    return mentions(text, {"2fa", "two-factor", "two factor", "auth-code", "auth code is required",
                           "verification code", "secondary authentication", "mfa", "enter the code",
                           "код подтверждения", "код 2fa"});
}

bool mentions_cookie_lock(std::string_view text)
{
    return mentions(text, {"cookies.lock", "cannot acquire lock", "file locked"});
}

// "failed to get account" followed by "could not be found in the keyring" gives false, and
// tool_error_message goes on to its expired-session row. With "keyunwrap" or "integrity check
// failed" in the text the answer is true whatever else it says.
bool mentions_session_corrupt(std::string_view text)
{
    std::string lowered = to_lower_ascii(text);
    if (contains_any(lowered, {"keyunwrap", "integrity check failed"}))
        return true;
    // The stock client says "failed to get account" also when its keyring holds no account:
    // that is a sign-in to make, not a damaged session.
    return contains_any(lowered, {"failed to get account"}) && !mentions_missing_session(lowered);
}

std::optional<std::string> waiting_device_text(std::string_view text)
{
    // The input may already hold one of these texts from an earlier pass. It is then returned
    // unchanged, searched in the raw text because the constants are not lower-cased.
    for (const char* ours :
         {pairing_passcode_text, pairing_denied_text, trust_pending_text, trust_lost_text, lockdown_no_reason_text}) {
        if (text.find(ours) != std::string_view::npos)
            return std::string(ours);
    }
    std::string lowered = to_lower_ascii(strip_ansi(text));
    if (contains_any(lowered, {"password protected", "a passcode is set"}))
        return std::string(pairing_passcode_text);
    if (contains_any(lowered, {"user denied pairing", "denied the trust dialog"}))
        return std::string(pairing_denied_text);
    if (contains_any(lowered, {"pairing dialog response pending", "please accept the trust dialog"}))
        return std::string(trust_pending_text);
    // Comes after the named pairing phrases, so output holding both a passcode phrase and this one
    // is told by the passcode.
    constexpr std::string_view refused = "could not connect to lockdownd";
    // When the phrase ends the output, the comparison below starts at the string's end, which is
    // allowed; it sees an empty piece, no ".", and trust_lost_text is returned.
    auto at = lowered.find(refused);
    if (at == std::string::npos)
        return std::nullopt;
    // "… lockdownd. Exiting." (ideviceinstaller 1.1.1) is all there is; any reason named after
    // it ("Invalid HostID (-21)", "SSL error", "Unknown Error") is one the pairing no longer passes.
    if (lowered.compare(at + refused.size(), 1, ".") == 0)
        return std::string(lockdown_no_reason_text);
    return std::string(trust_lost_text);
}

bool mentions_missing_session(std::string_view text)
{
    return mentions(text, {"could not be found in the keyring"});
}

bool mentions_old_client(std::string_view text)
{
    // The client's text lines quote an error with escapes: unknown command \"list-versions\".
    std::string lowered = to_lower_ascii(text);
    // The two parts are sought separately because the quotes between them may be escaped. An
    // unknown command of another name does not count as an old client.
    return contains_any(lowered, {"unknown shorthand flag: 'i' in -i"}) ||
           (contains_any(lowered, {"unknown command"}) && contains_any(lowered, {"list-versions"}));
}

bool mentions_missing_passphrase(std::string_view text)
{
    return mentions(text, {"keychain passphrase is required", "use the --keychain-passphrase"});
}

// The bare "not found" matches many unrelated failures, so tool_error_message asks this only for
// device tools that quoted no error name.
bool mentions_no_device(std::string_view text)
{
    return mentions(text, {"no device found", "no device", "не найден", "not found"});
}

std::string device_not_found_message()
{
    return "iPhone не найден. Подключите устройство по USB, разблокируйте его и подтвердите доверие.";
}

// From Got error "DeviceOSVersionTooLow" with more words after it, the result is
// "deviceosversiontoolow": lower-cased, without the quotes. An empty name or a missing closing
// quote gives none.
std::optional<std::string> named_device_error(std::string_view text)
{
    std::string lowered = to_lower_ascii(strip_ansi(text));
    constexpr std::string_view opening = "got error \"";
    auto start = lowered.find(opening);
    if (start == std::string::npos)
        return std::nullopt;
    // Moves past the opening quote; otherwise the search for the closing one could not tell the
    // two apart.
    start += opening.size();
    auto end = lowered.find('"', start);
    if (end == std::string::npos || end == start)
        return std::nullopt;
    return lowered.substr(start, end - start);
}

bool names_install_refusal(std::string_view text)
{
    // installation_proxy's names for an app the iPhone will not take as it is; the
    // description after them is the iPhone's own and may hold any words ("not found").
    static constexpr std::string_view refusals[] = {
        "applicationverificationfailed", "bundleverificationfailed",   "packageinspectionfailed",
        "deviceosversiontoolow",         "devicefamilynotsupported",   "incorrectarchitecture",
        "missingbundleexecutable",       "missingbundleidentifier",    "missingbundleversion",
        "notentitled",                   "installprohibited",          "embeddedprofileinstallfailed",
        "applicationsinfcapturefailed",  "appblacklisted",
    };
    auto name = named_device_error(text);
    // The whole name must equal an entry, so a longer name that merely contains one is no refusal,
    // nor is a refusal's name that appears only in the description.
    return name && std::find(std::begin(refusals), std::end(refusals), *name) != std::end(refusals);
}

std::string install_not_completed_message(std::string_view output, DetailedErrors detailed)
{
    std::string text = names_install_refusal(output) ? install_refused_text : install_not_completed_text;
    // Escape sequences are stripped before the cut, so they neither use up the character limit nor
    // get split at its end.
    if (detailed == DetailedErrors::On)
        text.append(detailed_log_heading).append(cut_code_points(strip_ansi(output), detailed_log_characters));
    return text;
}

std::string mask_secret(std::string_view text, std::string_view secret)
{
    std::string masked(text);
    // An empty string is found at every position, so without this test masks would be put into
    // text that holds no secret.
    if (secret.empty())
        return masked;
    // The search resumes after the eight stars just written. With "*" as the secret, resuming at
    // the same place would find the mask itself and never end.
    for (auto at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + 8))
        masked.replace(at, secret.size(), "********");
    return masked;
}

std::string tool_error_message(std::string_view tool_path, int exit_code, std::string_view output,
                               DetailedErrors detailed)
{
    std::string clean = strip_ansi(output);
    std::string lowered = to_lower_ascii(clean);
    std::string name = tool_display_name(tool_path);
    std::string code = std::to_string(exit_code);

    // This cause and the old client are tested before the detailed branch, so their advice stands
    // above the log when detailed errors are on.
    if (contains_any(lowered, {"account not in store", "accountnotinstore", "store front ()", "storefront ()"})) {
        std::string text = store_account_not_ready_text;
        if (detailed == DetailedErrors::On)
            text.append(detailed_log_heading).append(clean);
        return text;
    }
    const bool app_store_client = is_app_store_client(tool_path);
    // Only the App Store client is asked, so a device tool's "unknown command" cannot bring up the
    // old-client text.
    if (app_store_client && mentions_old_client(lowered)) {
        std::string text = old_client_text;
        if (detailed == DetailedErrors::On)
            text.append(detailed_log_heading).append(cut_code_points(clean, detailed_log_characters));
        return text;
    }
    // With detailed errors on, the log is the answer and none of the classes below is reached.
    if (detailed == DetailedErrors::On)
        return name + " завершился с ошибкой (код " + code + ")." + detailed_log_heading +
               cut_code_points(clean, detailed_log_characters);

    // A device tool that quotes the iPhone's named error is told by that name: the words of
    // the description ("A valid provisioning profile … was not found") are no missing iPhone.
    const bool named_error = !app_store_client && named_device_error(clean).has_value();
    // Decided by the quoted name alone, before any keyword class can react to words in the
    // iPhone's description.
    if (named_error && names_install_refusal(clean))
        return install_refused_text;

    if (contains_any(lowered, {"anisette"}))
        return "Не удалось запустить anisette. Убедитесь, что файл лежит рядом с ipatool и его можно запустить. "
               "Затем полностью перезапустите Dravin.";
    // Stands before the damaged-session test, so output that matches both asks for the key and
    // does not tell the user to sign out.
    if (mentions_missing_passphrase(lowered))
        return "Для работы с Apple ID нужен ключ шифрования ipatool. Откройте «Настройки» → «Ключ ipatool» и "
               "выберите «Рандом» или «Свой ключ».";
    if (mentions_session_corrupt(lowered))
        return "Сессия ipatool повреждена или сменился ключ шифрования. Выйдите из аккаунта на странице «Аккаунт» и "
               "войдите снова — Dravin сбросит локальные ключи Apple ID.";
    // idevicepair's refusals: the iPhone is there, the pairing is what failed. The AFC texts
    // are ideviceinstaller's for an IPA that did not reach the iPhone (1.2 fails with them,
    // 1.1.1 exits 0).
    if (!app_store_client) {
        // Gets the text before lower-casing, because waiting_device_text first looks for Dravin's
        // own messages exactly as they are written.
        if (auto waiting = waiting_device_text(clean))
            return *waiting;
        // Tried after the waiting states: a pairing failure that also says "user denied pairing"
        // keeps the more exact denial text.
        static const KeywordClass device_classes[] = {
            {{"pairing with device", "pairing is not possible over this connection"}, pairing_failed_text},
            {{"afc_file_open on", "afc write error", "error: wrote only"}, install_not_completed_text},
        };
        for (const auto& keyword_class : device_classes) {
            if (contains_any(lowered, keyword_class.keywords))
                return keyword_class.text;
        }
    }
    // The App Store client's "app not found" or "store front (X) was not found" is no missing
    // iPhone: the bare "not found" speaks of a device only in the device tools' output.
    bool no_device = app_store_client
                         ? contains_any(lowered, {"no device found", "no device"})
                         : !named_error && mentions_no_device(lowered);
    // "license not found" contains "not found". It is held back here so that the purchase row
    // below can answer it.
    if (no_device && !contains_any(lowered, {"license not found"}))
        return device_not_found_message();

    // Rows are tried from the top and the first keyword present decides. Output with both "timed
    // out" and "permission denied" gives the connection text, so a new row's place matters as much
    // as its words.
    static const KeywordClass classes[] = {
        {{"timed out", "timeout", "connection refused", "connection reset", "network error", "could not resolve"},
         "Не удалось подключиться к сервису. Проверьте интернет и повторите попытку."},
        // A store call signs in again by itself with the stored password; when Apple refuses
        // that, only a new sign-in helps.
        {{"not authenticated", "session expired", "unauthorized", "could not be found in the keyring",
          "password token is expired", "auth code is required"},
         "Сессия Apple ID устарела. Войдите в аккаунт снова."},
        {{"rate limited by apple", "http 429"}, rate_limited_text},
        {{"purchasing paid apps is not supported", "subscription required"}, free_apps_only_text},
        {{"purchase history", "not purchased", "license not found", "license is required"},
         "Приложение не найдено в покупках этого Apple ID."},
        {{"applicationverificationfailed", "verification failed"}, install_refused_text},
        {{"no space left", "disk full"}, "Недостаточно свободного места для завершения операции."},
        {{"permission denied", "access is denied"},
         "Недостаточно прав для выполнения операции. Проверьте доступ к файлам Dravin."},
    };
    for (const auto& keyword_class : classes) {
        if (contains_any(lowered, keyword_class.keywords))
            return keyword_class.text;
    }
    // Reached when no phrase is known; the exit code is then the only detail the user gets.
    return name + " завершился с ошибкой (код " + code +
           "). Проверьте Apple ID, подключение iPhone и повторите попытку.";
}

std::string login_error_message(std::string_view failure_text, std::string_view password, SignInCode code)
{
    // The password is masked before any keyword test. A password such as "incorrect2fa" echoed in
    // the output would otherwise steer the choice of message.
    std::string masked = mask_secret(failure_text, password);
    // Asked first, so a request for a code wins even when the same output also speaks of an
    // incorrect password.
    if (mentions_two_factor(masked))
        return two_factor_required_text;
    if (mentions_cookie_lock(masked))
        return "ipatool занят или остался lock-файл. Dravin попробовал очистить его автоматически — повторите вход "
               "через минуту.";
    std::string lowered = to_lower_ascii(masked);
    // "incorrect" alone is too broad and needs "password" or "account" somewhere in the text. When
    // a code was sent along, the same refusal may be due to either, so the text names both.
    if ((contains_any(lowered, {"incorrect"}) && contains_any(lowered, {"password", "account"})) ||
        contains_any(lowered, {"check the account information you entered"}))
        return code == SignInCode::Given ? wrong_code_or_password_text : wrong_credentials_text;
    // By now the phrases that ask for a code have been ruled out, so a remaining mention of one is
    // taken as a refused code.
    if (contains_any(lowered, {"auth code", "код"}))
        return "Неверный или устаревший код 2FA. Введите новый код (Apple обычно присылает свежий) и попробуйте "
               "снова.";
    return "Не удалось войти в Apple ID. Проверьте данные аккаунта, подключение и повторите попытку. Если Apple "
           "запрашивает 2FA — введите код сразу после первого запроса пароля.";
}

std::string login_error_message(const ToolFailure& failure, std::string_view password, SignInCode code)
{
    return login_error_message(failure_keyword_text(failure), password, code);
}

DetailedErrors current_detailed_errors()
{
    // Relaxed order is enough for a lone flag, since nothing else read here depends on it. Each
    // call reads it afresh, so a change applies from the next message on.
    return detailed_errors_switch.load(std::memory_order_relaxed) ? DetailedErrors::On : DetailedErrors::Off;
}

}  // namespace dravin
