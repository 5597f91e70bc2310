/*
 * Shows GTK message boxes and native file choosers for the dialog commands. The table maps five
 * command names onto two handlers, which branch on the command name. Both handlers run their
 * dialog modally and answer the call only after it closes.
 */
#include "shell/facilities/dialog_facility.hpp"

#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {
namespace {

using nlohmann::json;

// The caller's own window, to keep the dialog above it; null when it has gone.
GtkWindow* parent_window(const CommandContext& c) {
  // The window is looked up by the caller's label at call time. A window already closed gives a
  // dialog with no parent.
  WindowEntry* parent = c.impl.find(c.call.window_label);
  return parent ? parent->window : nullptr;
}

// "message" (OK), "ask" (Yes, No) and "confirm" (OK, Cancel); the last two answer the choice.
void message_box(DialogFacility&, const CommandContext& c) {
  auto text = c.string_arg("message").value_or("");
  auto title = c.string_arg("title");
  GtkMessageType type = GTK_MESSAGE_INFO;
  // Any other or missing kind stays an information box.
  if (auto kind = c.string_arg("kind")) {
    if (*kind == "warning") type = GTK_MESSAGE_WARNING;
    if (*kind == "error") type = GTK_MESSAGE_ERROR;
  }
  // Only "confirm" reaches the last branch, since the table routes no other name to this handler.
  GtkButtonsType buttons = c.command == "message" ? GTK_BUTTONS_OK
                           : c.command == "ask"   ? GTK_BUTTONS_YES_NO
                                                  : GTK_BUTTONS_OK_CANCEL;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_window(c), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // gtk_dialog_run blocks in a nested main loop until the user responds or closes the box.
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (c.command == "message") return c.answer(nullptr);
  // Closing the box without choosing gives neither Yes nor OK, so it answers false.
  c.answer(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK);
}

// "open" (a file, or a folder with "directory") and "save"; answers the chosen path or null.
void file_chooser(DialogFacility&, const CommandContext& c) {
  const json* options = c.member("options");
  // The chooser's options are read from "options", and only text values count.
  auto option = [&](const char* key) -> std::optional<std::string> {
    if (!options || !options->is_object()) return std::nullopt;
    auto it = options->find(key);
    return it != options->end() && it->is_string() ? std::optional(it->get<std::string>())
                                                   : std::nullopt;
  };
  bool directory = false;
  if (options && options->is_object())
    if (auto d = options->find("directory"); d != options->end() && d->is_boolean())
      directory = d->get<bool>();
  // "save" ignores "directory". "open" with "directory": true picks a folder.
  GtkFileChooserAction action = c.command == "save" ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory         ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      option("title").value_or("").c_str(), parent_window(c), action, nullptr, nullptr);
  // "defaultPath" sets the folder the chooser starts in, not a file name.
  if (auto start = option("defaultPath"))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  json picked = nullptr;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      // The path is copied into the JSON value before the GLib string is freed. Cancelling, or
      // accepting without a filename, answers null.
      picked = file;
      g_free(file);
    }
  }
  g_object_unref(chooser);
  c.answer(picked);
}

constexpr FacilityCommand<DialogFacility> kCommands[] = {
    {"message", message_box}, {"ask", message_box},   {"confirm", message_box},
    {"open", file_chooser},   {"save", file_chooser},
};

}  // namespace

bool DialogFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
