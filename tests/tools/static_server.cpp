// Serves a directory over HTTP on 127.0.0.1, for the demo and the Windows
// end-to-end run: static_server DIR PORT [BYTES_PER_SECOND]. A rate slows
// every response down so that the progress line can be watched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "uso: %s DIRECTORIO PUERTO [BYTES_POR_SEGUNDO]\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  const int port = std::atoi(argv[2]);
  const long rate = argc > 3 ? std::atol(argv[3]) : 0;

  httplib::Server server;
  server.Get(".*", [&](const httplib::Request& request, httplib::Response& reply) {
    // Two dots in a row anywhere in the path give 404 before a file is opened, even in a name such
    // as a..b.
    if (request.path.find("..") != std::string::npos) {
      reply.status = 404;
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the body.
    auto body = std::make_shared<std::string>();
    std::ifstream in(root + request.path, std::ios::binary);
    if (!in) {
      reply.status = 404;
      return;
    }
    body->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A slowed response sends one piece before each 50 ms sleep, about twenty a second: at 100,000
    // bytes a second a piece is 100000 / 20 + 1 = 5001 bytes. The added 1 keeps the piece above
    // zero for rates below 20.
    const std::size_t piece = rate > 0 ? static_cast<std::size_t>(rate / 20 + 1) : body->size();
    reply.set_content_provider(
        body->size(), "application/octet-stream",
        [body, piece, rate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          const std::size_t size = std::min(piece, body->size() - offset);
          sink.write(body->data() + offset, size);
          if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return true;
        });
  });
  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "no se pudo escuchar en 127.0.0.1:%d\n", port);
    return 1;
  }
  server.listen_after_bind();
}
