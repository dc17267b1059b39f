#pragma once
// The fixed Russian texts for failed tool runs, chosen by ordered keyword tests on what the
// tool printed. Pure functions; none of them fails.

#include <optional>
#include <string>
#include <string_view>

namespace dravin {

struct ToolFailure;

// Whether messages carry the tool's log (the `detailed_errors` setting).
enum class DetailedErrors { Off, On };

// The current value of the process-wide switch that mirrors the setting.
DetailedErrors current_detailed_errors();

// The text for a run that ended with a non-zero exit code.
std::string tool_error_message(std::string_view tool_path, int exit_code, std::string_view output,
                               DetailedErrors detailed);

// Whether the sign-in carried a two-factor code: Apple's incorrect-credentials answer then
// speaks of the code (or of a password it answered with the code prompt anyway).
enum class SignInCode { None, Given };

// The text for a failed sign-in. The password is masked before the text is classified;
// the answer is always one of the fixed texts.
std::string login_error_message(std::string_view failure_text, std::string_view password,
                                SignInCode code = SignInCode::None);
// The same for a structured failure: the tests read what the tool printed (failure_keyword_text).
std::string login_error_message(const ToolFailure& failure, std::string_view password,
                                SignInCode code = SignInCode::None);

bool mentions_two_factor(std::string_view text);
bool mentions_cookie_lock(std::string_view text);
// A broken keyring entry or a changed key; the stock client's "not in the keyring" is none.
bool mentions_session_corrupt(std::string_view text);
// The stock client's keyring holds no account: the user is not signed in.
bool mentions_missing_session(std::string_view text);
// The client's parser refused a command or flag the system uses (list-versions needs 2.2.0,
// download -i 2.1.5): a client that names a newer release than it is. Purchase has no -i in
// any version, so its refusal says the same.
bool mentions_old_client(std::string_view text);
bool mentions_missing_passphrase(std::string_view text);
bool mentions_no_device(std::string_view text);
// An iPhone the device tools found but whose lockdown service refused them: locked with a
// passcode, its trust prompt unanswered, trust denied, or any other reason, which means it no
// longer accepts this computer's pairing. Answers the text that says what the user must do,
// from the tool's output or from one of these texts itself; none otherwise. ideviceinfo and
// ideviceinstaller 1.2 name the reason ("Could not connect to lockdownd: Invalid HostID
// (-21)"); 1.1.1 prints only "Could not connect to lockdownd. Exiting.", which answers
// lockdown_no_reason_text: the device queries put what the Devices list knows in its place.
std::optional<std::string> waiting_device_text(std::string_view text);

std::string device_not_found_message();

// An install that ended with exit code 0 but without the tool's completion line: 1.1.1 ends
// so also when the iPhone refused the app, and then the refusal is the text.
std::string install_not_completed_message(std::string_view output, DetailedErrors detailed);

// The error that ideviceinstaller quotes from the iPhone's answer (`Got error "NAME"`),
// lower-cased in ASCII; none when the text names no error.
std::optional<std::string> named_device_error(std::string_view text);
// Whether that name is one of the iPhone's refusals of the app itself (its signature, its
// provisioning profile, its iOS version, its device family or architecture, its bundle).
bool names_install_refusal(std::string_view text);

// Every occurrence of a non-empty secret replaced by "********".
std::string mask_secret(std::string_view text, std::string_view secret);

inline constexpr const char* detailed_log_heading = "\n\nПодробный лог:\n";
inline constexpr const char* store_account_not_ready_text =
    "Apple ID ещё не настроен для покупок в App Store. На iPhone откройте App Store, войдите в «Медиаматериалы и "
    "покупки» с этим же Apple ID, примите условия и установите любое бесплатное приложение. Затем заново войдите в "
    "Apple ID в Dravin и повторите установку.";
inline constexpr const char* old_client_text =
    "Установленная версия ipatool слишком старая: нужна ipatool 2.3.1 или новее. Обновите ipatool и повторите попытку.";
inline constexpr const char* wrong_credentials_text = "Неверный Apple ID или пароль.";
inline constexpr const char* wrong_code_or_password_text =
    "Неверный или устаревший код 2FA, либо неверный пароль. Проверьте пароль и введите новый код (Apple обычно "
    "присылает свежий).";
inline constexpr const char* rate_limited_text =
    "Apple временно ограничивает число запросов. Подождите несколько минут и повторите попытку.";
inline constexpr const char* free_apps_only_text =
    "Dravin устанавливает только бесплатные приложения Apple ID: это приложение платное или требует подписки.";
inline constexpr const char* install_refused_text =
    "iPhone отклонил приложение при проверке. Переподключите устройство и повторите установку.";
inline constexpr const char* install_not_completed_text =
    "Не удалось скопировать приложение на iPhone. Переподключите iPhone и повторите установку.";
// The device tools' pairing refusals. None of them may say that the iPhone is missing: the
// device lookup reads a text with "не найден" as a missing iPhone.
inline constexpr const char* pairing_passcode_text =
    "iPhone заблокирован. Введите код-пароль на iPhone, чтобы разблокировать его, и повторите попытку.";
inline constexpr const char* pairing_denied_text =
    "На iPhone выбрано «Не доверять». Чтобы iPhone спросил снова, отсоедините кабель и подключите его заново, "
    "нажмите на iPhone «Доверять» и повторите попытку.";
inline constexpr const char* trust_pending_text =
    "iPhone ждёт ответа на запрос «Доверять этому компьютеру?». Разблокируйте iPhone, нажмите «Доверять» и "
    "повторите попытку.";
// lockdownd refused for another reason (its HostID unknown, the session's SSL, a code it cannot
// name): the iPhone no longer takes this computer's pairing record, and only a new pairing helps.
inline constexpr const char* trust_lost_text =
    "iPhone больше не доверяет этому компьютеру. На странице «Устройства» нажмите «Доверять устройству», затем на "
    "разблокированном iPhone нажмите «Доверять» и повторите попытку.";
// The refusal without a reason (ideviceinstaller 1.1.1) for an iPhone the Devices list told
// nothing of: the two usual causes.
inline constexpr const char* lockdown_no_reason_text =
    "iPhone заблокирован или ждёт ответа на запрос «Доверять этому компьютеру?». Введите код-пароль на iPhone, "
    "нажмите «Доверять», если iPhone спросит, и повторите попытку.";
inline constexpr const char* pairing_failed_text =
    "Не удалось установить доверие между iPhone и компьютером. Подключите iPhone кабелем USB напрямую, "
    "разблокируйте его и повторите попытку.";
inline constexpr const char* two_factor_required_text =
    "DRAVIN_2FA_REQUIRED: Apple запросил код подтверждения. Введите 6 цифр с доверенного устройства.";

}  // namespace dravin
