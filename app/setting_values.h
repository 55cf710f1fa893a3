#pragma once

// The values a setting may take, shared by the configuration file and the
// vendor profile, and the sentence that refuses one that cannot be used.

#include <optional>
#include <string>
#include <string_view>

namespace quillo::app {

// A TCP port, 1 to 65535, in decimal digits only.
std::optional<int> ParsePortNumber(std::string_view text);

// "S" (yes) or "N" (no), in either case. Anything else is no answer: a
// setting that guards a password is never guessed.
std::optional<bool> ParseYesNo(std::string_view text);

// A word that can stand in a file name on every system and in a wildcard
// without matching more than itself: 1 to 32 letters (A-Z, a-z), digits,
// "-" or "_".
bool IsArchiveWord(std::string_view text);

// "O valor "<value>" da chave <key> da seção [<section>] <where> não é
// válido: <advice>."; `where` names the file, e.g. "do arquivo
// ConfigBackup.ini".
std::string InvalidSettingMessage(std::string_view where, std::string_view section,
                                  std::string_view key, std::string_view value,
                                  std::string_view advice);

// What each kind of value must be, for InvalidSettingMessage.
inline constexpr std::string_view kPortAdvice = "use um número de porta de 1 a 65535";
inline constexpr std::string_view kYesNoAdvice = "use S (conexão segura) ou N";
inline constexpr std::string_view kArchiveWordAdvice =
    "use de 1 a 32 letras sem acento, algarismos, \"-\" ou \"_\", que possam fazer parte do "
    "nome de um arquivo";
inline constexpr std::string_view kKeyAdvice = "use a chave pública do destinatário, age1…";

}  // namespace quillo::app
