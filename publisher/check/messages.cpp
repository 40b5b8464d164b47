/*
 * Words in Spanish what the check tells the publisher. Most functions return a whole finding
 * through found(), which joins the cause, what an installation does and the fix; the others return
 * a bare clause, to serve as one of those parts or to be printed by itself. They keep no state and
 * do not test whether the case they describe holds, so choosing the right text, and giving it the
 * matching names, digests and sizes, is up to the caller.
 */
#include "publisher/check/messages.h"

#include <cstdio>

namespace zul::check_text {
namespace {

// `text` ending in a period, for the sentence that follows it.
std::string sentence(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // Lets callers pass text with or without its period: "falta" and "falta. " become "falta." and
  // "falta.", and empty text stays empty. Anything but a period at the end, even a closing
  // parenthesis, gets one added.
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

// A finding: what is wrong, what an installation does, the fix.
std::string found(const std::string& what, const std::string& does, const std::string& fix) {
  // The causes "No existe a", "Nadie lo pide" and "borrelo" give "No existe a. Nadie lo pide.
  // Arreglo: borrelo." The parts should not be empty, since the spaces and the label are written
  // regardless.
  return sentence(what) + " " + sentence(does) + " Arreglo: " + sentence(fix);
}

// Octal, as chmod takes it: mode 0644 prints "0644". Pass the permission bits alone, because file
// type bits would show too, as in "100644". The buffer holds seven digits and snprintf cuts what
// exceeds them.
std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::string bytes_text(std::uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

// Has no final period because some callers append more words to it; sentence() closes the whole.
// Being a plain pointer, it must be wrapped in std::string before a literal can be added with +.
constexpr const char* republish =
    "publique la version de nuevo con scripts/publish ETIQUETA ZUL_EXE CLAVE_SECRETA "
    "DIRECTORIO_SALIDA --replace";

}  // namespace

// VERSION.txt announces the other files, so it goes up last; uploaded first, it would send
// installations to files not there yet. The name must be exactly "VERSION.txt" to get that advice.
std::string upload_fix(const std::string& name) {
  if (name == "VERSION.txt") return "suba VERSION.txt al servidor, despues de los demas archivos";
  return "suba " + name + " al servidor, antes que VERSION.txt";
}

// Reading a file over the web takes both permissions: r on the file itself and x on the folders
// that lead to it. fix_for picks this text for a 403.
std::string permission_fix(const std::string& name) {
  return "deje que el servidor web lo lea (chmod a+r " + name + ", y a+x en sus carpetas)";
}

// The advice for failures that neither uploading nor chmod would cure, so it points at what stands
// between the server and the reader.
std::string server_fix(const std::string& name) {
  return "compruebe que el servidor entrega " + name +
         " (la direccion, el certificado, el proxy) y compruebe de nuevo";
}

// The fix is a parameter because it depends on how the fetch failed; fix_for returns texts of this
// shape.
std::string version_unfetched(const std::string& why, const std::string& fix) {
  return found(why,
               "Una instalacion termina con el estado 1 en cada ejecucion, sin buscar ninguna "
               "version",
               fix);
}

// Names two groups that ignore the file: installations that have already received a signed one,
// and those built to ignore unsigned ones.
std::string version_unsigned() {
  return found("VERSION.txt no lleva la firma del publicador",
               "Una instalacion que ya recibio uno firmado lo ignora, y tambien todas las "
               "compiladas con UNSIGNED_VERSION_FILE=ignore: no se actualizan",
               "escribalo con scripts/publish, scripts/rollout o scripts/publish-updater, que lo "
               "firman");
}

// Offers two fixes because the mismatch has two possible sources: the file was signed with the
// wrong key, or the check was given the wrong public keys.
std::string version_by_other_key(const std::string& why) {
  return found(why,
               "Una instalacion lo ignora ('No se busca ninguna version nueva.'): ninguna se "
               "actualiza, y solo su updater.log dice por que",
               "firme con la clave en la que confian las instalaciones (scripts/renew-version "
               "DIRECTORIO_SALIDA CLAVE_SECRETA), o compruebe con las claves publicas correctas");
}

// Unlike version_by_other_key, this points at the signed lines themselves. Editing one by hand
// breaks the signature, hence the scripts that write and sign together.
std::string version_refused(const std::string& why) {
  return found(why,
               "Una instalacion lo ignora ('No se busca ninguna version nueva.'): ninguna se "
               "actualiza",
               "no edite a mano las lineas firmadas: cambie el reparto con scripts/rollout y la "
               "version con scripts/publish, que firman lo que escriben; si las lineas estan "
               "bien, firmelo de nuevo con scripts/renew-version");
}

// Here `previous` names the earlier version file, shown in parentheses within the sentence.
// Signing an outdated copy again would bring back its old contents, so the fix insists on the
// current one.
std::string version_replayed(const std::string& why, const std::string& previous) {
  return found(why,
               "Una instalacion que leyo el anterior (" + previous +
                   ") lo rechaza como repetido y no se actualiza",
               "firme el archivo de version de la copia al dia (scripts/renew-version), no el de "
               "una copia atrasada");
}

// For a date already past: installations warn now. version_expires_soon says the same in the
// future tense, so the caller must have compared the date with the clock first.
std::string version_expired(const std::string& day) {
  return found("La firma de VERSION.txt caduco el " + day,
               "Una instalacion avisa en cada ejecucion de que la informacion del servidor de "
               "actualizaciones esta desactualizada",
               "firmelo de nuevo con scripts/renew-version DIRECTORIO_SALIDA CLAVE_SECRETA, "
               "mejor desde una tarea programada (README)");
}

std::string version_expires_soon(const std::string& when) {
  return found("La firma de VERSION.txt caduca el " + when,
               "Desde entonces una instalacion avisara en cada ejecucion de que la informacion "
               "del servidor esta desactualizada",
               "renuevela antes con scripts/renew-version DIRECTORIO_SALIDA CLAVE_SECRETA");
}

// If the file is signed as of the 10th while today is the 1st, an installation stores the 10th and
// refuses one signed on the 5th as repeated. That memory lies in the installations, which is why
// the fix has to come before the upload.
std::string version_from_the_future(const std::string& when, const std::string& now) {
  return found("La firma de VERSION.txt dice que se hizo el " + when + ", y ahora es " + now,
               "Una instalacion guarda esa fecha y, hasta entonces, rechaza como repetido todo "
               "archivo de version firmado antes: no recibira ninguna actualizacion",
               "ponga en hora el reloj de la maquina que firma y firmelo de nuevo antes de "
               "subirlo");
}

// substr(8) drops the first eight characters of the line and puts the rest after
// "scripts/rollout", so the rest must read as that script's arguments, as in "release PORCENTAJE".
// A line shorter than eight characters makes substr throw std::out_of_range.
std::string share_after_statement(const std::string& line) {
  return found("La linea '" + line + "' esta despues de la firma de VERSION.txt",
               "Una instalacion no la cree: lo que anuncia llega a todas, sin nada en el "
               "registro",
               "quitela y use scripts/rollout (" + line.substr(8) +
                   " DIRECTORIO_SALIDA CLAVE_SECRETA), que firma la linea");
}

// For lines that have no effect where they stand. A line that announces a share has its own text,
// share_after_statement, because ignoring it sends the update to everyone.
std::string lines_after_statement(std::size_t count) {
  return found("Hay " + std::to_string(count) + " lineas despues de la firma de VERSION.txt",
               "Una instalacion no las lee: no cuentan para nada",
               "quitelas, o firmelas con los scripts de publicacion");
}

std::string no_release(const std::string& why) {
  return found(why, "Una instalacion no encuentra ninguna version que instalar (estado 1)",
               "escriba VERSION.txt con scripts/publish");
}

// The stated digest is what an installation compares its own ZUL.exe with, so a stale one makes
// holders of the old file believe they are current. renew-version would keep that digest; rollout
// takes it afresh from the files.
std::string stated_release_differs(const std::string& stated, const std::string& name,
                                   const std::string& actual) {
  return found("La firma de VERSION.txt nombra la version de resumen " + stated + ", y " + name +
                   " tiene el resumen " + actual,
               "Una instalacion cuyo ZUL.exe tiene el resumen nombrado se da por al dia y no "
               "instala esta version",
               "firmelo de nuevo desde la carpeta que tiene " + name +
                   " con scripts/rollout release PORCENTAJE DIRECTORIO_SALIDA CLAVE_SECRETA, "
                   "que toma los resumenes de los archivos (scripts/renew-version los conserva)");
}

// The updater's counterpart of stated_release_differs, with another outcome: the build is refused
// on each run instead of being taken for the one already there.
std::string stated_build_differs(std::uint64_t build, const std::string& stated,
                                 const std::string& name, const std::string& actual) {
  return found("La firma de VERSION.txt nombra la version " + std::to_string(build) +
                   " del actualizador de resumen " + stated + ", y " + name + " tiene el resumen " +
                   actual,
               "Una instalacion la rechaza en cada ejecucion: no es la que nombra la firma",
               "firmelo de nuevo desde la carpeta que tiene " + name +
                   " con scripts/rollout updater PORCENTAJE DIRECTORIO_SALIDA CLAVE_SECRETA");
}

// Limited to installations that lack this release, since the others have no need of its signature.
std::string release_signature_unfetched(const std::string& why, const std::string& fix) {
  return found(why,
               "Una instalacion que no tiene ya esta version termina con el estado 1 en cada "
               "ejecucion",
               fix);
}

// State 2 means refused, while state 1 in the neighbouring texts means not obtained. The whole
// folder goes up again because publishing anew rewrites more than the signature.
std::string release_signature_refused(const std::string& why) {
  return found(why,
               "Una instalacion rechaza la version (estado 2) en cada ejecucion y sigue con la "
               "que tiene",
               std::string(republish) +
                   ", con la clave en la que confian las instalaciones, y suba la carpeta de la "
                   "version entera");
}

// The whole ZUL.exe is what remains when neither patch nor compressed file serves, so there is no
// fallback to name here, unlike way_unfetched.
std::string release_unfetched(const std::string& why, const std::string& fix) {
  return found(why,
               "Es la ultima via de una instalacion: una sin parche ni version comprimida que "
               "sirvan termina con el estado 1, y una sin ZUL.exe no tiene nada que arrancar",
               fix);
}

// The signature and its ZUL.exe must come from the same publication; uploading just one of them
// can leave a pair that does not match.
std::string release_refused(const std::string& why) {
  return found(why,
               "Una instalacion que la descarga la rechaza (estado 2) en cada ejecucion, como "
               "si la hubieran manipulado",
               "suba de nuevo la carpeta de la version entera, la firma con su ZUL.exe");
}

// `bytes` is the size of the fallback, not of the file that failed, to show what each update
// costs: "descargar 120/ZUL.exe (5000000 bytes)".
std::string way_unfetched(const std::string& why, const std::string& fallback, std::uint64_t bytes,
                          const std::string& fix) {
  return found(why,
               "Una instalacion pasa a descargar " + fallback + " (" + bytes_text(bytes) +
                   ") en cada actualizacion",
               fix);
}

// Takes no fix from the caller: the file did arrive, so uploading or opening it would change
// nothing and it has to be made again.
std::string way_not_decoded(const std::string& why, const std::string& fallback,
                            std::uint64_t bytes) {
  return found(why,
               "Una instalacion lo descarta sin decir nada y descarga " + fallback + " (" +
                   bytes_text(bytes) + ")",
               std::string(republish) + " (con un --from por cada version de los usuarios)");
}

std::string from_is_the_release(const std::string& tag) {
  return found("Es la version " + tag + " misma",
               "Una instalacion que la tiene ya esta al dia: no necesita parche",
               "quite ese --from");
}

// Fits a name that list_patches puts in `named` but whose starting file is unknown. That file may
// merely be absent here, so the fix offers --from as well as deletion.
std::string patch_from_nothing_signed() {
  return found("No es el parche de ninguna version firmada en esta carpeta ni de ningun --from",
               "Una instalacion solo lo pide si tiene el archivo del que parte",
               "borrelo, o compruebe con --from el archivo del que parte");
}

// Fits what list_patches puts in `others`: a name that is not 128 hexadecimal digits and ".zst".
std::string not_a_patch() {
  return found("No tiene el nombre de un parche (RESUMEN.zst)", "Ninguna instalacion lo pide",
               "borrelo antes de subir la carpeta");
}

std::string leftover() {
  return found("Es un resto de una publicacion que no termino", "Ninguna instalacion lo pide",
               "borrelo antes de subir la carpeta");
}

// Worded with "Si" because the order of the two signatures could not be established;
// older_than_previous is for when it could.
std::string previous_unreadable(const std::string& name, const std::string& previous) {
  return found("No se pudo comparar con la version que anunciaba " + previous + ": falta " + name +
                   " o no es valida",
               "Si esta version se firmo antes que aquella, una instalacion que ya tiene "
               "aquella la rechaza",
               "compruebe la carpeta que tiene las dos versiones");
}

// `previous_tag` is the newer release users may already hold and `tag` the older one now
// announced. The fix has two branches because going back may be a mistake or intended, and in the
// second case a fresh signature makes the old release the latest.
std::string older_than_previous(const std::string& why, const std::string& previous_tag,
                                const std::string& tag) {
  return found(why,
               "Una instalacion que ya tiene la version " + previous_tag +
                   " la rechaza (estado 2) en cada ejecucion, y las demas no reciben la " +
                   previous_tag,
               "si VERSION.txt salio de una copia atrasada, publique desde la copia al dia; "
               "para volver a la " +
                   tag + ", publiquela de nuevo con scripts/publish " + tag +
                   " ... --replace, que la firma ahora");
}

// A version file that installations did not believe left no trace in them, so comparing with it
// would say nothing about what they accept.
std::string previous_refused(const std::string& why) {
  return found(why,
               "Una instalacion que confia en estas claves no lo creyo: no recuerda nada de el",
               "de con --previous el archivo de version que servia el servidor");
}

// Affects installations whose updater is older than `build`; the update of ZUL itself goes on, and
// the text says so to keep the finding in proportion.
std::string build_signature_unfetched(std::uint64_t build, const std::string& why,
                                      const std::string& fix) {
  return found(why,
               "Una instalacion con un actualizador anterior a la version " +
                   std::to_string(build) +
                   " la pide y falla en cada ejecucion ('No se actualizo el actualizador'); la "
                   "actualizacion de ZUL sigue",
               fix);
}

// A bare cause without effect or fix, fit to be the `why` of a text such as
// build_signature_refused. The order is signed build first, announced build second.
std::string signature_of_other_build(const std::string& name, std::uint64_t signed_build,
                                     std::uint64_t announced) {
  return "La firma de " + name + " es de la version " + std::to_string(signed_build) +
         " del actualizador, y VERSION.txt anuncia la " + std::to_string(announced);
}

std::string build_signature_refused(std::uint64_t build, const std::string& why) {
  return found(why,
               "Una instalacion no instala la version " + std::to_string(build) +
                   " del actualizador ('No se actualizo el actualizador'); la actualizacion de "
                   "ZUL sigue",
               "publiquela con scripts/publish-updater " + std::to_string(build) +
                   " UPDATER_EXE CLAVE_SECRETA DIRECTORIO_SALIDA, con la clave en la que "
                   "confian las instalaciones");
}

// The file could not be fetched, so the fix is the caller's; build_refused covers one that arrived
// and was rejected, where the cure is to upload its folder whole.
std::string build_unfetched(std::uint64_t build, const std::string& why, const std::string& fix) {
  return found(why,
               "Una instalacion con un actualizador anterior a la version " +
                   std::to_string(build) + " falla al pedirla en cada ejecucion",
               fix);
}

std::string build_refused(std::uint64_t build, const std::string& why) {
  return found(why,
               "Una instalacion rechaza la version " + std::to_string(build) +
                   " del actualizador en cada ejecucion",
               "suba de nuevo la carpeta updater/" + std::to_string(build) + "/ entera");
}

// An installation that refused a build never accepts that number again. Rebuilding under the same
// number therefore helps only before it has reached anyone; afterwards the next build needs a new
// one.
std::string build_probe_refused(std::uint64_t build, const std::string& why) {
  const std::string number = std::to_string(build);
  return found(why,
               "Una instalacion la rechaza, y no vuelve a aceptar nunca la version " + number +
                   " del actualizador",
               "compile el actualizador con UPDATER_BUILD=" + number +
                   " y RELEASE_PUBLIC_KEY con la clave publica de firma; si esta version ya "
                   "llego a las instalaciones, publique la siguiente con otro numero");
}

// main prints this as a warning and still exits with 0, since a failure under Wine does not prove
// that Windows would refuse the build.
std::string build_probe_uncertain(const std::string& why) {
  return found(why,
               "Wine no es Windows, y una instalacion le pone al lado las bibliotecas de su "
               "actualizador: no se sabe si la aceptara",
               "pruebela en Windows antes de subirla");
}

// Also a warning with exit status 0 in main: the build was not run, so nothing is known against
// it.
std::string build_not_probed(const std::string& why) {
  return found(why, "No se sabe si una instalacion la aceptara",
               "instale Wine (o pruebela en Windows) y compruebe de nuevo");
}

std::string no_wine(const std::string& name) {
  return name + " es un programa de Windows y aqui no hay Wine (ZUL_WINE): no se probo";
}

// "falla" becomes "falla. (bajo Wine)". The closing parenthesis makes found() add one more period
// when this is used as a cause.
std::string under_wine(const std::string& why) {
  return sentence(why) + " (bajo Wine)";
}

std::string not_in_folder(const std::string& path) {
  return "No existe " + path;
}

// Entering a folder needs the x permission for everyone, whereas file_closed is about r on the
// file. A folder with mode 0750 is shown as "(0750)".
std::string folder_closed(const std::string& path, unsigned mode) {
  return "El servidor web no podra entrar en la carpeta " + path + ": sus permisos (" +
         mode_text(mode) + ") no dejan entrar a todos";
}

std::string file_closed(const std::string& path, unsigned mode) {
  return "El servidor web no podra leer " + path + ": sus permisos (" + mode_text(mode) +
         ") no dejan leerlo a todos, y respondera 403";
}

std::string cannot_read(const std::string& path, const std::string& why) {
  return "No se pudo leer " + path + ": " + why;
}

std::string cannot_write(const std::string& path, const std::string& why) {
  return "No se pudo escribir " + path + ": " + why;
}

// Says "supera", so a file of exactly max_bytes is not meant.
std::string too_large(const std::string& path, std::uint64_t max_bytes) {
  return path + " supera " + bytes_text(max_bytes) + ", lo mas que acepta una instalacion";
}

std::string address_not_zul(const std::string& source) {
  return "La direccion " + source + " no termina en /ZUL/, como UPDATE_BASE_URL";
}

std::string no_source(const std::string& source, const std::string& why) {
  return "No existe " + source + " (" + why +
         "): se espera la carpeta que tiene VERSION.txt o su direccion http(s)";
}

std::string source_not_folder(const std::string& source) {
  return source +
         " es un archivo: primero va la carpeta que tiene VERSION.txt (o su direccion), "
         "despues las claves publicas";
}

// For a source one level too high: `inner` is the folder that does hold VERSION.txt, ready to be
// given instead.
std::string give_inner_folder(const std::string& source, const std::string& inner) {
  return source + " no tiene VERSION.txt; " + inner + " si: compruebe " + inner;
}

std::string no_version_file(const std::string& source) {
  return source +
         " no tiene VERSION.txt: se espera la carpeta que escribe scripts/publish "
         "(DIRECTORIO_SALIDA/ZUL)";
}

// main uses it both for a file that cannot be read and for one whose second line does not parse as
// a key; `why` tells them apart.
std::string not_a_public_key(const std::string& path, const std::string& why) {
  return path + " no es una clave publica de minisign (" + why +
         "); se comprueba con la clave publica, nunca con la secreta";
}

std::string from_unreadable(const std::string& path, const std::string& why) {
  return "--from: no se pudo leer " + path + ": " + why;
}

// The two counts must be disjoint; main passes all findings minus the problems as warnings. 1 and
// 2 give "1 problema, 2 avisos.", and 0 and 1 give "0 problemas, 1 aviso."
std::string summary(const std::string& source, std::size_t problems, std::size_t warnings) {
  if (problems == 0 && warnings == 0) {
    return "Comprobado " + source + ": ninguna instalacion rechazaria ni pasaria por alto nada.";
  }
  const auto counted = [](std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  return "Comprobado " + source + ": " + counted(problems, "problema", "problemas") + ", " +
         counted(warnings, "aviso", "avisos") + ".";
}

// main prints it only when the probe proved the build. A probe that could not run also exits with
// 0, so this line, not the status, tells the two apart.
std::string probe_proven(const std::string& name, std::uint64_t build) {
  return name + " responde como la version " + std::to_string(build) +
         " del actualizador y confia en la clave que lo firmo.";
}

}  // namespace zul::check_text
