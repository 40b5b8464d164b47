#include "transfer/failure_text.h"

namespace zul {
namespace {

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// Names the limit that ended a wait.
std::string wait_limit(wait_end ended, const transfer_limits& limits, const wait_bounds& waits) {
  switch (ended) {
    case wait_end::connect:
      return std::to_string(limits.connect_seconds) + " s para conectar";
    case wait_end::stall:
      return std::to_string(limits.stall_seconds) + " s sin datos";
    case wait_end::deadline:
      return std::to_string(waits.deadline_seconds()) + " s para " + waits.deadline_subject();
    case wait_end::silence:
      return std::to_string(waits.silence_seconds()) + " s sin datos entre todos los intentos";
    case wait_end::none:
      break;
  }
  return "";
}

// `proxy` is the one set for this transfer, or empty; `limit` names the
// limit that ended it when it timed out.
std::string network_cause(CURLcode code, const std::string& proxy, const std::string& limit) {
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      text = "no se encontro el servidor";
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = "no se encontro el proxy" + (proxy.empty() ? "" : " " + proxy);
      break;
    case CURLE_COULDNT_CONNECT:
      text = proxy.empty() ? "no se pudo conectar con el servidor"
                           : "no se pudo conectar con el proxy " + proxy;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's words would only repeat the time.
      return "el servidor no respondio o dejo de enviar datos (limite de " + limit + ")";
    case CURLE_PARTIAL_FILE:
      text = "la conexion se corto antes de recibir todo el archivo";
      break;
    case CURLE_GOT_NOTHING:
      text = "el servidor cerro la conexion sin responder";
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      text = "se perdio la conexion con el servidor";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      text = "no se pudo establecer una conexion segura con el servidor";
      break;
    default:
      text = "error de red";
      break;
  }
  // libcurl's own words stay in the message for whoever diagnoses it.
  return text + " (curl " + std::to_string(code) + ": " + curl_easy_strerror(code) + ")";
}

std::string prefix_of(const request_state& state) {
  return failed_download(state.asked_url, state.address);
}

}  // namespace

std::string failed_download(const std::string& url, const std::string& final) {
  return "No se pudo descargar " + url + (final == url ? "" : " (redirigida a " + final + ")") +
         ": ";
}

failure write_failed(const request_state& state, int error) {
  return failure{cause::file, prefix_of(state) + "no se pudo escribir en " + state.path + ": " +
                                  describe_error(error) + "."};
}

failure too_large(const request_state& state) {
  return failure{cause::too_large, prefix_of(state) + "el archivo supera el tamano maximo de " +
                                       std::to_string(state.max_bytes) + " bytes."};
}

outcome<void> judge(const request_state& state, CURLcode code, const transfer_limits& limits,
                    const std::string& proxy) {
  if (state.stopped) return *state.stopped;
  if (code == CURLE_FILESIZE_EXCEEDED) return too_large(state);
  const std::string prefix = prefix_of(state);
  if (state.status != 0 && !success_status(state.status)) {
    return failure{
        cause::http_status,
        prefix + "el servidor respondio con el estado HTTP " + std::to_string(state.status) + ".",
        state.status};
  }
  if (code != CURLE_OK) {
    const std::string limit = wait_limit(state.ended, limits, *state.waits);
    return failure{cause::network, prefix + network_cause(code, proxy, limit) + "."};
  }
  if (!success_status(state.status)) {
    return failure{cause::http_status, prefix + "el servidor no dio una respuesta HTTP valida.",
                   state.status};
  }
  return {};
}

}  // namespace zul
