// nuvo-standin: the stand-in of the maker's servers for the demo run, on the ports of the build's
// default settings, with demo content. Runs until SIGINT or SIGTERM.
//
//   nuvo-standin [--ca-file PATH] [--certificate-file PATH] [--api-port N] [--webhook-port N]
//                [--signin-port N] [--web-port N] [--host ADDRESS] [--manager PATH]
//                [--update-record PATH] [--malformed] [--update-package MANIFEST]
//
// --manager names the program that the demo update's installer starts again; --update-record the
// file where that installer notes that it ran; --malformed adds the malformed news and plugin
// records of DemoRecords, to see the page hold under them. --update-package offers a real package
// instead of the demo update: the release manifest that scripts/package.sh wrote, with the
// package beside it.
//
// Start the program with SSL_CERT_FILE set to the CA file and NUVO_WEBVIEW_TRUST_CERT to the
// certificate file so that it trusts the stand-in, natively and in its web view.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "standin/demo.hpp"
#include "standin/standin.hpp"

int main(int argc, char** argv) {
  nuvo::standin::Options options;
  options.ca_file = "nuvo-standin-ca.pem";
  options.certificate_file = "nuvo-standin-cert.pem";
  int api_port = 47801;
  int webhook_port = 47802;
  nuvo::standin::DemoUpdate update;
  auto records = nuvo::standin::DemoRecords::sound;
  int signin_port = 47803;
  int web_port = 47804;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--ca-file" && has_value) {
      options.ca_file = argv[++i];
    } else if (arg == "--certificate-file" && has_value) {
      options.certificate_file = argv[++i];
    } else if (arg == "--signin-port" && has_value) {
      signin_port = std::stoi(argv[++i]);
    } else if (arg == "--web-port" && has_value) {
      web_port = std::stoi(argv[++i]);
    } else if (arg == "--api-port" && has_value) {
      api_port = std::stoi(argv[++i]);
    } else if (arg == "--webhook-port" && has_value) {
      webhook_port = std::stoi(argv[++i]);
    } else if (arg == "--host" && has_value) {
      options.host = argv[++i];
    } else if (arg == "--manager" && has_value) {
      update.manager = argv[++i];
    } else if (arg == "--update-record" && has_value) {
      update.record = argv[++i];
    } else if (arg == "--malformed") {
      records = nuvo::standin::DemoRecords::malformed;
    } else if (arg == "--update-package" && has_value) {
      update.package_manifest = argv[++i];
    } else {
      std::cerr << "usage: nuvo-standin [--ca-file PATH] [--certificate-file PATH] "
                   "[--api-port N] [--webhook-port N] [--signin-port N] [--web-port N] "
                   "[--host ADDRESS] [--manager PATH] [--update-record PATH] [--malformed] "
                   "[--update-package MANIFEST]\n";
      return 2;
    }
  }
  options.ports = {api_port, webhook_port, signin_port, web_port};

  // Taken by sigwait below, on this thread; the server threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = nuvo::standin::StandIn::start(options);
  if (!server) {
    std::cerr << "nuvo-standin: " << server.error() << "\n";
    return 1;
  }
  try {
    nuvo::standin::serve_demo_content(**server, update, records);
  } catch (const std::exception& e) {
    std::cerr << "nuvo-standin: " << e.what() << "\n";
    return 1;
  }
  nuvo::standin::serve_sign_in_pages(**server, signin_port, web_port);
  std::cout << "nuvo-standin: API " << (*server)->base_url(0) << ", webhook "
            << (*server)->base_url(1) << ", sign-in " << (*server)->base_url(2) << ", web "
            << (*server)->base_url(3) << ", CA " << (*server)->ca_file().string()
            << ", certificate " << (*server)->certificate_file().string() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  (*server)->stop();
  return 0;
}
