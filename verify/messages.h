// Every text of verify/ a user may see: why a signature, a public key or the
// version file's statement is refused. `source` names the signature (its
// file or URL) and `why` is one of the reasons below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zul::verify_text {

// "La firma de SOURCE no es valida: WHY"
std::string signature_refused(const std::string& source, const std::string& why);

// The lines of a signature file, as missing_line and the like name them.
inline constexpr const char* untrusted_comment_line = "del comentario no confiable";
inline constexpr const char* signature_line = "de la firma";
inline constexpr const char* trusted_comment_line = "del comentario de confianza";
inline constexpr const char* global_signature_line = "de la firma global";

// The file ends before the line `line`.
std::string missing_line(const char* line);

// The line `line` with its line end takes more than `max_bytes`.
std::string line_too_long(const char* line, std::size_t max_bytes);

// The line `line` is the last of a file cut short.
std::string line_unterminated(const char* line);

// The line `line` holds a NUL byte.
std::string line_with_nul(const char* line);

// The signature file is larger than `max_bytes`.
std::string signature_file_too_large(std::size_t max_bytes);

// The lines of the signature file that are not what minisign writes.
inline constexpr const char* first_line_not_comment =
    "la primera linea no empieza por \"untrusted comment: \"";
inline constexpr const char* second_line_not_signature =
    "la segunda linea no es base64 de una firma de 74 bytes";
inline constexpr const char* unknown_signature_algorithm = "algoritmo de firma no soportado";
inline constexpr const char* third_line_not_comment =
    "la tercera linea no empieza por \"trusted comment: \"";
inline constexpr const char* fourth_line_not_signature =
    "la cuarta linea no es base64 de una firma de 64 bytes";

// The global signature does not sign the trusted comment.
inline constexpr const char* comment_not_signed =
    "el comentario de confianza no corresponde a su firma";

// The signature does not sign the file.
inline constexpr const char* file_not_signed = "el archivo no corresponde a su firma";

// The signature names the key `signed_with`, not the key `expected` it is
// checked against.
std::string other_key(const std::string& signed_with, const std::string& expected);

// A legacy signature where only one of the file's digest is accepted.
inline constexpr const char* legacy_not_prehashed =
    "usa el algoritmo antiguo, que no firma el resumen del archivo";

// A legacy signature of a file larger than the `max_bytes` it may be read
// whole up to.
std::string legacy_too_large(std::uint64_t max_bytes);

// libsodium could not start to check the signature `source`.
std::string sodium_unavailable(const std::string& source);

// The file `path` could not be opened to check its signature.
std::string cannot_open_signed(const std::string& path);

// The file `path` could not be read to check its signature.
std::string cannot_read_signed(const std::string& path);

// "La clave publica "KEY" no es valida: WHY"; `shown` is the key as shown.
std::string public_key_refused(const std::string& shown, const char* why);

// The `why` of public_key_refused.
inline constexpr const char* key_not_base64 = "no es base64 de una clave minisign de 42 bytes";
inline constexpr const char* unknown_key_algorithm = "algoritmo no soportado (se espera Ed25519)";

// The list of trusted keys names the key id `id` twice.
std::string repeated_key_id(const std::string& id);

// The signature names the key id `id`, none of the `trusted` ones.
std::string untrusted_key(const std::string& id, const std::string& trusted);

// What stands for the trusted key ids when there are none.
inline constexpr const char* no_keys = "ninguna";

// "La firma de SOURCE no es valida: su comentario de confianza WHY."
std::string comment_refused(const std::string& source, const std::string& why);

// The `why` of comment_refused: the signing time.
inline constexpr const char* no_timestamp = "no indica la fecha de firma (timestamp:)";
inline constexpr const char* timestamp_not_decimal =
    "tiene una fecha de firma (timestamp:) no decimal";

// The `why` of comment_refused: the fields as such.
inline constexpr const char* empty_field = "tiene un campo vacio";
inline constexpr const char* unnamed_field = "tiene un campo sin nombre";

// The field `name` (as shown) comes twice.
std::string repeated_field(const std::string& name);

// The comment names the file `named` (as shown), not `expected`.
std::string names_other_file(const std::string& named, const char* expected);

// The comment names no file, where it must name `expected`.
std::string names_no_file(const char* expected);

// An updater's comment, where one of a release of `application` is wanted.
std::string updater_signature_as_release(const char* application);

// A release's comment of `application`, where an updater's is wanted.
std::string release_signature_as_updater(const char* application);

// The `why` of comment_refused: a release's tag, an updater's build.
inline constexpr const char* no_tag = "no indica la etiqueta de la version (tag:)";
inline constexpr const char* empty_tag = "tiene una etiqueta (tag:) vacia";
inline constexpr const char* no_build = "no indica la version del actualizador (build:)";
inline constexpr const char* build_not_decimal =
    "tiene una version del actualizador (build:) no decimal";

// "La firma del archivo de version SOURCE no es valida: WHY."
std::string statement_refused(const std::string& source, const std::string& why);

// The `why` of statement_refused.
inline constexpr const char* statement_of_another_file =
    "su comentario de confianza no nombra el archivo VERSION.txt (file:)";
inline constexpr const char* statement_of_a_release =
    "su comentario de confianza es el de una version, no el de VERSION.txt";
inline constexpr const char* statement_without_release =
    "su comentario de confianza no tiene el resumen de la version (release:)";
inline constexpr const char* statement_bad_updater =
    "su comentario de confianza tiene un resumen del actualizador (updater:) no valido";
inline constexpr const char* statement_unsigned = "no tiene ninguna firma";

// The statement lacks the decimal field `name`.
std::string statement_without_number(const char* name);

}  // namespace zul::verify_text
