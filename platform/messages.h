// Every text of platform/ a user may see, for both layers. `why` is always
// what the system said went wrong, in the words of base/messages.h (or
// windows_error's).
#pragma once

#include <string>
#include <vector>

namespace zul::platform_text {

// "No se pudo abrir PATH: WHY."
std::string cannot_open(const std::string& path, const std::string& why);

// "No se pudo crear PATH: WHY."
std::string cannot_create(const std::string& path, const std::string& why);

// No temporary file could be made in `folder`.
std::string cannot_create_temp(const std::string& folder, const std::string& why);

// The `why` of cannot_create_temp when every random name drawn was taken.
inline constexpr const char* temp_names_taken = "todos los nombres probados ya existen";

// An open file could not be emptied.
std::string cannot_empty(const std::string& path, const std::string& why);

// "No se pudo leer PATH: WHY."
std::string cannot_read(const std::string& path, const std::string& why);

// A file is longer than the `bytes` it may hold.
std::string larger_than(std::size_t bytes);

// The folder at `path` can be changed by others than this user.
std::string not_private(const std::string& path);

// A kept file was made by another user (`owner`) where anyone may create
// files: it is not the updater's.
std::string planted_by(const std::string& owner);

// "No se pudo escribir PATH: WHY."
std::string cannot_write(const std::string& path, const std::string& why);

// Bytes could not be added to the end of `path`.
std::string cannot_append(const std::string& path, const std::string& why);

// `path` could not be marked as a program.
std::string cannot_mark_executable(const std::string& path, const std::string& why);

// "No se pudo reemplazar PATH: WHY."
std::string cannot_replace(const std::string& path, const std::string& why);

// `path` stayed in use for all the `seconds` its replacement waited.
std::string still_in_use(const std::string& path, int seconds, const std::string& why);

// What stands at the lock file's `path` is not a regular file.
std::string lock_not_regular(const std::string& path);

// Another process holds the lock on `path`.
std::string lock_held(const std::string& path);

// The lock on `path` could not be taken for another reason.
std::string cannot_lock(const std::string& path, const std::string& why);

// "No se pudo iniciar PROGRAM: WHY."
std::string cannot_start(const std::string& program, const std::string& why);

// Process `id` is not the application `program` a watched build started,
// as `why` says.
std::string not_the_application(long id, const std::string& program, const std::string& why);

// The `why` of not_the_application.
inline constexpr const char* no_such_process = "no hay ningun proceso con ese numero";
inline constexpr const char* not_its_child = "no lo inicio la nueva version";
inline constexpr const char* other_program = "ejecuta otro programa";
inline constexpr const char* started_before =
    "ya funcionaba antes de que se iniciara la nueva version";
inline constexpr const char* runs_elsewhere = "funciona en otra carpeta";

// What stands in the private folder `folder` as `name` is not a file only
// this user can change, as `why` says.
std::string not_private_entry(const std::string& folder, const std::string& name,
                              const std::string& why);

// The `why` of not_private_entry.
inline constexpr const char* owned_by_another = "es de otro usuario";
inline constexpr const char* writable_by_others = "otros usuarios pueden cambiarlo";

// Windows starts no program from `path`, longer than `characters`.
std::string too_long_to_start(const std::string& path, int characters);

// The end of a started `program` could not be waited for.
std::string cannot_wait(const std::string& program, const std::string& why);

// The updater was started through the symbolic link `invoked` (POSIX): the
// file it points at is not replaced.
std::string started_through_symbolic_link(const std::string& invoked);

// The updater's file `path` is a link (Windows): the file it points at is
// not replaced.
std::string started_through_link(const std::string& path);

// /proc/self/exe could not be read to find the updater's own file (POSIX).
std::string own_file_unreadable(const std::string& why);

// The working folder could not be found.
std::string no_working_folder(const std::string& why);

// The updater's own file could not be found (Windows).
std::string own_file_not_found(const std::string& why);

// Another run has already put a new build in place of the updater `path`.
std::string replaced_by_another_run(const std::string& path);

// The running image could not be read to put it back at `program` (POSIX).
std::string own_image_unreadable(const std::string& program, const std::string& why);

// The running image could not be copied whole into `path` (POSIX).
std::string cannot_copy_updater(const std::string& path);

// The running `program` could not be renamed aside (Windows).
std::string cannot_set_aside(const std::string& program, const std::string& why);

// Nothing was set aside by this process to put back at `program` (Windows).
std::string nothing_set_aside(const std::string& program);

// The set-aside file `aside` could not be renamed back to `program` (Windows).
std::string cannot_put_back(const std::string& aside, const std::string& program,
                            const std::string& why);

// A started program exited with `status`.
std::string exited_with(unsigned long status);

// A started program was killed by `signal` (POSIX).
std::string killed_by_signal(unsigned long signal);

// A started program ended with the exception (or loader failure) `code`,
// shown in hex (Windows).
std::string ended_by_exception(unsigned long code);

// A started program was still running when its time was up.
inline constexpr const char* not_ended_in_time = "no termino a tiempo";

// A Windows error code that has no words of its own: "error de Windows N".
std::string windows_error(unsigned long code);

// The Authenticode check refused `path` for `why`.
std::string authenticode_refused(const std::string& path, const std::string& why);

// The `why` of authenticode_refused: no publisher is compiled in, then the
// verdicts of WinVerifyTrust and of the signer's certificate.
inline constexpr const char* no_trusted_publisher =
    "este actualizador no tiene un editor de confianza";
inline constexpr const char* not_authenticode_signed = "no lleva firma Authenticode";
inline constexpr const char* authenticode_mismatch =
    "el contenido no corresponde a su firma Authenticode";
inline constexpr const char* untrusted_root = "el certificado no lleva a una raiz de confianza";
inline constexpr const char* certificate_expired = "el certificado esta caducado";
inline constexpr const char* certificate_revoked = "el certificado esta revocado o rechazado";
inline constexpr const char* authenticode_invalid = "la firma Authenticode no es valida";
inline constexpr const char* signer_unreadable = "no se pudo leer el certificado del firmante";

// `why` (one of the above) with the status WinVerifyTrust gave.
std::string with_trust_status(const std::string& why, unsigned long status);

// The file is signed by `signer`, none of the accepted `publishers`.
std::string signed_by_another(const std::string& signer,
                              const std::vector<std::string>& publishers);

}  // namespace zul::platform_text
