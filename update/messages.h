// Every text the run shows, but those of the updater's own updates
// (self/messages.h) and of the version file (version/messages.h). Texts with
// parts are built here; a part that came from the network is made safe
// where the text is shown (console.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace zul::update_text {

// The announcement of the release, around its dotted version.
inline constexpr const char* announcement_start = "Actualizando a ZUL ";
inline constexpr const char* announcement_end =
    " ...(despues de la descarga, se iniciara el ZUL)\n";

// Printed after the run, before the installed application is started.
inline constexpr const char* closing = "\n\nPuedes cerrar esta ventana...";

// Printed once by a run that finds the installation folder taken.
inline constexpr const char* waiting =
    "Otra ejecucion del actualizador esta en curso en esta carpeta; esperando a que termine...\n";

// The line of a run whose release is not offered to this installation yet.
inline constexpr const char* release_held =
    "No hay actualizaciones de ZUL para esta instalacion por ahora.";

// Follows the reason a run treats the version file as absent.
inline constexpr const char* nothing_looked_for = " No se busca ninguna version nueva.";

// The announcement of the release shown as `shown` ("1.2.0").
std::string announcement(const std::string& shown);

// The end of a run that found release `shown` installed already.
std::string already_current(const std::string& shown);

// The warning that the version file fetched from `url` expired on `day`
// (YYYY-MM-DD).
std::string version_expired(const std::string& url, const std::string& day);

// The folder stayed taken by another run (lock file `lock`) for `seconds`.
std::string folder_still_taken(long seconds, const std::string& lock);

// The updater was started in `folder`, which holds no `application` and is
// not its own folder `own`: the system may have put it there.
std::string not_the_installation(const std::string& folder, const std::string& own,
                                 const std::string& application);

// This updater trusts no key, so nothing fetched from `base_url` is installed.
std::string no_trusted_key(const std::string& base_url);

// Release `shown` is installed, but its signature could not be kept at
// `path`, for `why`.
std::string signature_not_kept(const std::string& shown, const std::string& path,
                               const std::string& why);

// The file fetched from `url` is not the one the signed version file names.
std::string not_the_stated_file(const std::string& url);

// The signature at `signature_url` names release `signed_shown` (tag
// `signed_tag`), not the `wanted_shown` (tag `wanted_tag`) that `version_url`
// announces.
std::string signature_of_other_release(const std::string& signature_url,
                                       const std::string& signed_shown,
                                       const std::string& signed_tag,
                                       const std::string& wanted_shown,
                                       const std::string& wanted_tag,
                                       const std::string& version_url);

// Release `shown` at `url`, signed at `signed_at`, was signed before the
// installed release `installed_shown` (signed at `installed_at`). The times
// as signing_time() shows them.
std::string signed_before_installed(const std::string& shown, const std::string& url,
                                    const std::string& signed_at,
                                    const std::string& installed_shown,
                                    const std::string& installed_at);

// A signing time as a user reads it; seconds since 1970 where the date is out
// of the calendar's range.
std::string signing_time(std::uint64_t seconds);

}  // namespace zul::update_text
