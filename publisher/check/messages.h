// Every text of the publisher's check: Spanish in plain ASCII, as the
// updater's. A finding's text says what is wrong, what an installation
// does about it, and the fix.
#pragma once

#include <cstdint>
#include <string>

namespace zul::check_text {

// --- the findings' words and fixes ---

inline constexpr const char* problem_word = "problema";
inline constexpr const char* warning_word = "aviso";

// How messages name the release a patch or the compressed release gives.
inline constexpr const char* rebuilt_release = "la version reconstruida";

// The fix for a file the server did not give: missing, closed to the web
// server, or not reached.
std::string upload_fix(const std::string& name);
std::string permission_fix(const std::string& name);
std::string server_fix(const std::string& name);

// --- the version file ---

std::string version_unfetched(const std::string& why, const std::string& fix);
std::string version_unsigned();
std::string version_by_other_key(const std::string& why);
std::string version_refused(const std::string& why);
std::string version_replayed(const std::string& why, const std::string& previous);
std::string version_expired(const std::string& day);
std::string version_expires_soon(const std::string& when);
std::string version_from_the_future(const std::string& when, const std::string& now);
std::string share_after_statement(const std::string& line);
std::string lines_after_statement(std::size_t count);
std::string no_release(const std::string& why);
std::string stated_release_differs(const std::string& stated, const std::string& name,
                                   const std::string& actual);
std::string stated_build_differs(std::uint64_t build, const std::string& stated,
                                 const std::string& name, const std::string& actual);

// --- the release and its ways ---

std::string release_signature_unfetched(const std::string& why, const std::string& fix);
std::string release_signature_refused(const std::string& why);
std::string release_unfetched(const std::string& why, const std::string& fix);
std::string release_refused(const std::string& why);
// A way that failed: an installation fetches `fallback` (`bytes` long) instead.
std::string way_unfetched(const std::string& why, const std::string& fallback, std::uint64_t bytes,
                          const std::string& fix);
std::string way_not_decoded(const std::string& why, const std::string& fallback,
                            std::uint64_t bytes);
std::string from_is_the_release(const std::string& tag);
std::string patch_from_nothing_signed();
std::string not_a_patch();
std::string leftover();

// --- the version file that was live before ---

std::string previous_unreadable(const std::string& name, const std::string& previous);
std::string older_than_previous(const std::string& why, const std::string& previous_tag,
                                const std::string& tag);
std::string previous_refused(const std::string& why);

// --- the updater's build ---

std::string build_signature_unfetched(std::uint64_t build, const std::string& why,
                                      const std::string& fix);
std::string signature_of_other_build(const std::string& name, std::uint64_t signed_build,
                                     std::uint64_t announced);
std::string build_signature_refused(std::uint64_t build, const std::string& why);
std::string build_unfetched(std::uint64_t build, const std::string& why, const std::string& fix);
std::string build_refused(std::uint64_t build, const std::string& why);
std::string build_probe_refused(std::uint64_t build, const std::string& why);
std::string build_probe_uncertain(const std::string& why);
std::string build_not_probed(const std::string& why);
std::string no_wine(const std::string& name);
std::string under_wine(const std::string& why);

// --- files and folders ---

std::string not_in_folder(const std::string& path);
std::string folder_closed(const std::string& path, unsigned mode);
std::string file_closed(const std::string& path, unsigned mode);
std::string cannot_read(const std::string& path, const std::string& why);
std::string cannot_write(const std::string& path, const std::string& why);
std::string too_large(const std::string& path, std::uint64_t max_bytes);

// --- what the check is given ---

std::string address_not_zul(const std::string& source);
std::string no_source(const std::string& source, const std::string& why);
std::string source_not_folder(const std::string& source);
std::string give_inner_folder(const std::string& source, const std::string& inner);
std::string no_version_file(const std::string& source);
std::string not_a_public_key(const std::string& path, const std::string& why);
std::string from_unreadable(const std::string& path, const std::string& why);
inline constexpr const char* not_a_file = "no es un archivo";
inline constexpr const char* usage =
    "uso: zul-check ORIGEN CLAVE_PUBLICA... [--from ZUL_EXE_ANTERIOR]... "
    "[--previous VERSION_ANTERIOR]\n"
    "     zul-check --probe ACTUALIZADOR FIRMA NUMERO_DE_VERSION";
inline constexpr const char* no_key = "falta la clave publica en la que confian las instalaciones";

// The last line: what was checked and what was found.
std::string summary(const std::string& source, std::size_t problems, std::size_t warnings);

// The probe alone, for scripts/publish-updater.
std::string probe_proven(const std::string& name, std::uint64_t build);

}  // namespace zul::check_text
