// SERVER: the settings of a run and its web application; Run() serves until
// the operator interrupts the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/web_application.hpp"
#include "settings/settings.hpp"

namespace server {

class SERVER {
  public:
    // Creates the save folder and checks the shared folder; ends the program
    // when the shared folder does not exist.
    explicit SERVER(const settings::Settings& settings);

    // Announces the address, prepares the message log and serves. Returns
    // once the operator interrupts the program. Throws on start failures.
    void Run();

  private:
    void Check();
    void Route();

    std::int64_t port;
    std::string sharingDirectory;
    std::string staticDirectory;
    std::unique_ptr<WebApplication> app;
};

}  // namespace server
