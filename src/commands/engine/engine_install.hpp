// Installing the engine: its archive location from the download hub, the archive downloaded whole
// into memory, the first entry named ...Engine.exe written as Engine.exe in the application-data
// folder (beside the old one first, then renamed over it), and the installation recorded in the
// engine store.
#pragma once

#include <string_view>

#include "commands/api/endpoints.hpp"
#include "shell/app_handle.hpp"

namespace nuvo {

inline constexpr std::string_view kEngineInstalledEvent = "engine:installed";
inline constexpr std::string_view kEngineFileName = "Engine.exe";

// Installs the engine release `id` ("latest", or a Version's id, one segment of the hub's
// path). Sends "manager:progress" events as it goes and "engine:installed" (payload null) once the
// store is written; answers "Engine установлен: " + the installed file's path, or the first
// failure's text. A store that cannot be opened or saved does not fail the install.
[[nodiscard]] CommandResult engine_install(AppHandle& app, std::string_view id,
                                           const api::Endpoints& endpoints = {});

// Makes the engine store agree with the Engine.exe in place after an install that was killed
// while it put a new engine in place: the new release is recorded when its file is the one there,
// and the earlier record stays when it is not. Called at start-up, before anything reads the
// store; nothing to do after an install that ended.
void settle_engine_record(AppHandle& app);

}  // namespace nuvo
