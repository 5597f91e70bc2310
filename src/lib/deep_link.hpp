// A second launch of the program and the sign-in deep link it may carry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/url.hpp"
#include "shell/shell.hpp"

namespace nuvo {

struct DeepLinkAction {
  enum class Kind { auth, connect };
  Kind kind;
  std::string value;  // the token, or the plugin id
};

// Handed to the single-instance facility; passes everything on to handle_second_instance.
void second_instance_callback(shell::App& app, const std::vector<std::string>& args,
                              const std::string& cwd);

// Brings window "main" forward and acts on a deep link in the first argument.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);

// What a link of the program's scheme asks for; a sign-in token is stored here.
std::optional<DeepLinkAction> handle_deep_link(const platform::Url& url);

}  // namespace nuvo
