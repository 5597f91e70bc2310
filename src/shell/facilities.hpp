// The facilities that the start-up registers with the builder, in its fixed order; the shell's
// own core facilities (app, event, path, window, webview, and the granted but unsupported ones)
// are added by the builder itself. One header and one source per facility in facilities/.
#pragma once

#include "shell/facilities/deep_link_facility.hpp"
#include "shell/facilities/dialog_facility.hpp"
#include "shell/facilities/opener_facility.hpp"
#include "shell/facilities/os_facility.hpp"
#include "shell/facilities/single_instance_facility.hpp"
#include "shell/facilities/store_facility.hpp"
#include "shell/facilities/updater_facility.hpp"
