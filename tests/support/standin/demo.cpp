#include "standin/demo.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archives/zip_builder.hpp"
#include "standin/hub.hpp"
#include "standin/plugins.hpp"
#include "standin/update_feed.hpp"

namespace nuvo::standin {

namespace {

using nlohmann::json;

// Standard base64 with '=' padding. Each full group of three bytes becomes four characters, and a
// tail of one or two bytes gets "==" or "=". Example: "Ma" gives v = 0x4D6100, whose 6-bit groups
// 19, 22 and 4 map to "TWE", then "=", so "TWE=". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The condition admits only complete triples, so afterwards i is size, size - 1 or size - 2, and
  // the branches below handle the last two.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// A picture of two colours and a caption, as SVG text.
std::string svg_picture(std::string_view from, std::string_view to, std::string_view caption) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='320'>"
         "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
         "<stop offset='0' stop-color='" +
         std::string(from) +
         "'/>"
         "<stop offset='1' stop-color='" +
         std::string(to) +
         "'/></linearGradient></defs>"
         "<rect width='640' height='320' fill='url(#g)'/>"
         "<text x='32' y='288' font-family='sans-serif' font-size='40' fill='white'>" +
         std::string(caption) + "</text></svg>";
}

// A picture that needs no network: the page shows it whatever it trusts.
std::string picture(std::string_view from, std::string_view to, std::string_view caption) {
  // Encoding the SVG in base64 keeps its quotes and '#' colours from needing URL escaping inside
  // the data URL.
  return "data:image/svg+xml;base64," + base64(svg_picture(from, to, caption));
}

// Escapes both quote kinds as well as &, < and >, so the result can stand in element text or in a
// quoted attribute of either kind.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A small page in the program's colours.
std::string page(std::string_view title, std::string_view body) {
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
         std::string(title) +
         "</title><style>body{font-family:sans-serif;background:#111827;color:#f9fafb;"
         "max-width:720px;margin:40px auto;padding:0 20px}"
         "a.button{display:inline-block;padding:10px 24px;border-radius:4px;color:#fff;"
         "text-decoration:none;background:linear-gradient(135deg,#6253e1,#04befe)}"
         "table{border-collapse:collapse;margin:16px 0}td{border:1px solid #374151;"
         "padding:4px 8px;font-family:monospace;word-break:break-all}</style></head><body>" +
         std::string(body) + "</body></html>";
}

// Each query member on a row of its own, as sent (still URL-encoded).
std::string query_table(std::string_view query) {
  std::string rows;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    rows += "<tr><td>" + html_escaped(pair.substr(0, eq)) + "</td><td>" +
            html_escaped(eq == std::string_view::npos ? "" : pair.substr(eq + 1)) + "</td></tr>";
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return rows.empty() ? "<p>(no query)</p>" : "<table>" + rows + "</table>";
}

std::string sign_in_button() {
  return std::string("<p><a class=\"button\" id=\"sign-in\" href=\"nuvo://auth?token=") +
         kDemoToken + "\">Sign in as Mira Kovač</a></p>";
}

// The news pictures, served by the stand-in itself at kNewsPicturePrefix + name.
struct NewsPicture {
  std::string_view name, from, to, caption;
};
constexpr NewsPicture kNewsPictures[] = {
    {"engine-1-4.svg", "#0f766e", "#22d3ee", "Engine 1.4"},
    {"manager-0-2-5.svg", "#9d174d", "#f59e0b", "Manager 0.2.5"},
    {"early-builds.svg", "#1e3a8a", "#a855f7", "Early builds"},
};

}  // namespace

// The handler tells the sign-in site from the web site by the port the request came in on. Any
// other port and path combination it is given gets a 404 JSON error naming the method and path.
void serve_sign_in_pages(StandIn& server, int signin_port, int web_port) {
  server.handle("GET", "/", [signin_port, web_port](const RecordedRequest& request) {
    if (request.port == signin_port && request.path == "/") {
      return Reply::text(page("Sign in - Nuvo stand-in",
                              "<h1>Sign in</h1><p>The stand-in of the sign-in server got this "
                              "authorization request:</p>" +
                                  query_table(request.query) + sign_in_button()),
                         200, "text/html; charset=utf-8");
    }
    if (request.port == web_port && request.path == "/auth") {
      return Reply::text(
          page("Signed in - Nuvo stand-in",
               "<h1>Back from the sign-in</h1>" + query_table(request.query) + sign_in_button()),
          200, "text/html; charset=utf-8");
    }
    if (request.port == web_port && request.path == "/") {
      return Reply::text(page("Vantoro", "<h1>Vantoro</h1><p>The makers of Nuvo (stand-in).</p>"),
                         200, "text/html; charset=utf-8");
    }
    return Reply::json({{"error", "nothing scripted for " + request.method + " " + request.path}},
                       404);
  });
}

// The photo is an inline data URL, so showing it needs no request.
json demo_profile() {
  return {
      {"id", "u-58213"},
      {"user",
       {{"fName", "Mira"}, {"lName", "Kovač"}, {"photo", picture("#7c3aed", "#0ea5e9", "MK")}}},
      {"primaryIdentifier", {{"type", "email"}, {"value", "mira.kovac@example.com"}}},
      {"plan", "early-access"},
  };
}

// Every "image" and "url" here starts with base, because serve_demo_content cuts base.size()
// characters off each link URL to get the route it serves that link's page on.
json demo_news(const std::string& base) {
  const std::string pictures = base + std::string(kNewsPicturePrefix);
  return json::array({
      {
          {"id", 301},
          {"image", pictures + "engine-1-4.svg"},
          {"tags", {"engine", "release"}},
          {"title", "Engine 1.4 is out"},
          {"description",
           "Faster start-up, lower memory use and a new plugin bridge. Install it in one click."},
          {"actions", json::array({{{"type", "button"},
                                    {"action", "engine::install"},
                                    {"label", "Install 1.4"},
                                    {"style", "primary"},
                                    {"version", {{"id", "engine-1.4.0"}, {"title", "1.4.0"}}}},
                                   {{"type", "link"},
                                    {"action", ""},
                                    {"label", "Release notes"},
                                    {"url", base + "/site/news/engine-1-4"}}})},
      },
      {
          {"id", 302},
          {"image", pictures + "manager-0-2-5.svg"},
          {"tags", {"manager"}},
          {"title", "A new Nuvo Manager"},
          {"description", "This version fixes the progress panel and speeds up plugin lists."},
          {"actions", json::array({{{"type", "button"},
                                    {"action", "manager::upgrade"},
                                    {"label", "Update the manager"},
                                    {"style", "default"}}})},
      },
      {
          {"id", 303},
          {"image", pictures + "early-builds.svg"},
          {"tags", {"engine", "beta"}},
          {"title", "Try the early 1.5 build"},
          {"description", "For the curious: the next engine, with the new memory module."},
          // Without a label the install button says "Get 1.5.0 beta 2"; the page knows neither
          // the community action (its button does nothing) nor the video type (not shown).
          {"actions",
           json::array({{{"type", "button"},
                         {"action", "engine::install"},
                         {"style", "dashed"},
                         {"version", {{"id", "engine-1.5.0-beta.2"}, {"title", "1.5.0 beta 2"}}}},
                        {{"type", "link"},
                         {"action", ""},
                         {"label", "What is new"},
                         {"url", base + "/site/news/early-builds"}},
                        {{"type", "button"},
                         {"action", "community::join"},
                         {"label", "Join the beta group"},
                         {"style", "text"}},
                        {{"type", "video"},
                         {"action", ""},
                         {"label", "Watch the tour"},
                         {"url", base + "/site/news/early-builds/tour"}}})},
      },
  });
}

// Fields are keyed by member name inside each section. The second servers entry has no labels, and
// region is a plain string rather than a field description.
json demo_config_schema() {
  return {
      {"engine",
       {
           {"name", {{"field", "input[text]"}, {"label", "Instance name"}, {"required", true}}},
           {"threads", {{"field", "input[number]"}, {"label", "Threads"}, {"required", true}}},
           {"mode",
            {{"field", "select"}, {"label", "Mode"}, {"options", {"fast", "balanced", "careful"}}}},
           {"features",
            {{"field", "multiselect"},
             {"label", "Features"},
             {"options", {"vision", "voice", "memory", "tools"}}}},
           {"autostart", {{"field", "input[checkbox]"}, {"label", "Start with the manager"}}},
           {"notes", {{"field", "input[textarea]"}, {"label", "Notes"}}},
           {"build", {{"field", "input[text]"}, {"label", "Build"}, {"readonly", true}}},
           {"secret", {{"field", "input[text]"}, {"label", "Pairing key"}, {"hidden", true}}},
       }},
      {"servers",
       json::array({
           {{"host", {{"field", "input[text]"}, {"label", "Primary host"}, {"required", true}}},
            {"port", {{"field", "input[number]"}, {"label", "Primary port"}}}},
           {{"host", {{"field", "input[text]"}}}, {"port", {{"field", "input[number]"}}}},
       })},
      {"logging",
       {{"level",
         {{"field", "select"},
          {"label", "Log level"},
          {"options", {"error", "warning", "info", "debug"}}}},
        {"keepDays", {{"field", "input[number]"}, {"label", "Keep logs (days)"}}},
        // A member name with a dot: its value lives under logging.file.path.
        {"file.path", {{"field", "input[text]"}, {"label", "Log file"}}},
        {"tags", {{"field", "multiselect"}, {"label", "Log tags"}, {"options", {"net", "ui"}}}}}},
      {"region", "eu-central"},
  };
}

// Keys mirror the schema; the "file.path" field is stored as path nested inside file, as the
// schema's comment describes.
json demo_config_values() {
  return {
      {"engine",
       {{"name", "Mira's desktop"},
        {"threads", 4},
        {"mode", "balanced"},
        {"features", {"vision", "memory"}},
        {"autostart", true},
        {"notes", "Runs at night too."},
        {"build", "1.4.0+20240611"},
        {"secret", "K7Q2-93XF"}}},
      {"servers", json::array({{{"host", "eu1.localhost"}, {"port", 7443}},
                               {{"host", "eu2.localhost"}, {"port", 7443}}})},
      // No log tags yet: that field starts empty.
      {"logging", {{"level", "info"}, {"keepDays", 14.5}, {"file", {{"path", "~/nuvo.log"}}}}},
      {"region", "eu-central"},
  };
}

// The archive holds a README and an executable shell script named Engine.exe, with mode 0100755 (a
// regular file with rwxr-xr-x). Given ten or more arguments, the script drops the first ten and
// logs the rest as flags; with fewer it logs "none".
std::string demo_engine_archive() {
  using test_archives::Method;
  using test_archives::zip_entry;
  // What it writes is no secret: the flags it was given, never the token.
  const std::string script =
      "#!/bin/sh\n"
      "# The demo engine of the stand-in servers. It notes how it was started and idles until\n"
      "# the manager stops it.\n"
      "log=\"$(dirname \"$0\")/engine-demo.log\"\n"
      "flags=\"\"\n"
      "if [ $# -ge 10 ]; then shift 10; flags=\"$*\"; fi\n"
      "echo \"$(date) demo engine $$ started; flags: ${flags:-none}\" >> \"$log\"\n"
      "while :; do sleep 3600; done\n";
  const std::string readme =
      "Nuvo demo engine.\n\nServed by the stand-in of the maker's servers for the demo run.\n";
  const auto bytes = test_archives::build_zip({
      zip_entry("nuvo-engine/README.txt", readme, Method::deflate),
      zip_entry("nuvo-engine/Engine.exe", script, Method::deflate, 0100755),
  });
  return std::string(bytes.begin(), bytes.end());
}

namespace {

// A plugin's own page: it greets the page that frames it through the message the frame accepts.
// In a window of its own it has no such channel.
std::string plugin_page(std::string_view title, std::string_view colour, std::string_view text) {
  // With clientId in the query the button posts a message to the parent with target '*'. Without
  // it the script asks the bridge for the access token and fetches the relative
  // report?getAccessToken= with "answered", "refused: ..." or "no bridge".
  return "<!doctype html><html><head><meta charset='utf-8'><title>" + std::string(title) +
         "</title><style>body{margin:0;font-family:sans-serif;background:" + std::string(colour) +
         ";color:white;display:flex;align-items:center;justify-content:center;height:100vh}"
         "main{max-width:28em;padding:2em}</style></head><body><main><h1>" +
         std::string(title) + "</h1><p>" + std::string(text) +
         "</p><p id='who'></p><button id='hello'>Say hello</button></main><script>"
         "const q=new URLSearchParams(location.search);"
         "document.getElementById('who').textContent=q.has('clientId')?"
         "'Framed for client '+q.get('clientId'):'Opened in its own window';"
         "document.getElementById('hello').onclick=()=>parent.postMessage("
         "{method:'message',params:['success','Hello from " +
         std::string(title) +
         "']},'*');"
         // In a window of its own the page asks for the user's token once and reports what it
         // got to report/ beside it (the program must refuse a remote page).
         "if(!q.has('clientId')){const b=window.__NUVO_IPC__;"
         "(b?b.invoke('get_access_token').then(()=>'answered',e=>'refused: '+e)"
         ":Promise.resolve('no bridge')).then(o=>fetch('report?'+new URLSearchParams("
         "{getAccessToken:o})));}</script></body></html>";
}

// A plugin's description as its maker writes it: headings and paragraphs, plus a script and an
// event attribute that the page must strip before it shows the text. If either ran, it would
// leave its mark on the page's window (window.nuvoInfoScriptRan, window.nuvoInfoEventRan).
std::string plugin_info(std::string_view name, std::string_view lead, std::string_view more) {
  // name, lead and more are inserted raw, so the markup in lead reaches the page along with the
  // script and the onerror attribute.
  return "<h1>" + std::string(name) + "</h1><p>" + std::string(lead) +
         "</p><h2>What it does</h2><p>" + std::string(more) +
         "</p><img src='data:,' alt='' width='0' height='0' "
         "onerror='window.nuvoInfoEventRan=true'>"
         "<script>window.nuvoInfoScriptRan=true</script>";
}

// An authorization server's logo: square, like the 18 px box beside the connect button's label.
std::string square_logo(std::string_view colour, std::string_view letter) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
      "<rect width='64' height='64' rx='14' fill='" +
      std::string(colour) +
      "'/><text x='32' y='46' text-anchor='middle' font-family='sans-serif' font-size='40' "
      "font-weight='bold' fill='white'>" +
      std::string(letter) + "</text></svg>";
  return "data:image/svg+xml;base64," + base64(svg);
}

// The URL base + "/plugin-pages/" + id + "/" matches the route serve_demo_content registers for
// each plugin's page.
json webview(const std::string& base, std::string_view id, std::string_view title) {
  return {{"url", base + "/plugin-pages/" + std::string(id) + "/"},
          {"title", title},
          {"width", 960},
          {"height", 640}};
}

}  // namespace

// Three plugins, one for each connect mode: authorization, install and connect. The authorization
// URL keeps its {clientId}-style placeholders as literal text. Release 202 of demo-notes is the
// release that serve_demo_content serves an archive for.
std::vector<json> demo_plugins(const std::string& base) {
  return {
      {
          {"id", "demo-calendar"},
          {"name", "Calendra"},
          {"publisher", "Calendra Labs"},
          {"summary", "Lets the engine read and plan your calendar."},
          {"info", plugin_info("Calendra", "Lets the engine read and plan your <b>calendar</b>.",
                               "Connect it with your Calendra account in the browser.")},
          {"connection", nullptr},
          {"type", "remote"},
          {"release",
           {{"id", 101},
            {"version", "2.1.0"},
            {"settings",
             {{"connect",
               {{"mode", "authorization"},
                {"params",
                 {{"url", base + "/site/plugins/authorize?response_type=code&client_id={clientId}"
                                 "&redirect_uri={redirectUri}&scope={scope}&state={state}"},
                  {"clientId", "calendra-nuvo"},
                  {"redirectUri", base + "/site/plugins/connected"},
                  {"scope", {"calendar.read", "calendar.write"}},
                  {"server", {{"name", "Calendra"}, {"logo", square_logo("#f97316", "C")}}}}}}},
              {"webview", webview(base, "demo-calendar", "Calendra")}}}}},
      },
      {
          {"id", "demo-notes"},
          {"name", "Notes"},
          {"publisher", "Vantoro"},
          {"summary", "Keeps notes on this computer for the engine to search."},
          {"info",
           plugin_info("Notes", "Keeps notes <i>on this computer</i> for the engine to search.",
                       "Installs a small local program beside the engine.") +
               "<p><a href='" + base + "/site/plugins/notes'>More about Notes</a></p>"},
          {"connection", nullptr},
          {"type", "local"},
          {"release",
           {{"id", 202},
            {"version", "1.3.0"},
            {"settings",
             {{"connect", {{"mode", "install"}, {"params", {{"path", "demo/notes"}}}}},
              {"webview", webview(base, "demo-notes", "Notes")}}}}},
      },
      {
          {"id", "demo-weather"},
          {"name", "Weather"},
          {"publisher", "Skyline"},
          {"summary", "Forecasts for the places you name."},
          {"info", plugin_info("Weather", "Forecasts for the places you name.",
                               "Connects at once: it needs no account.")},
          {"connection", nullptr},
          {"type", "remote"},
          {"release",
           {{"id", 303},
            {"version", "0.9.1"},
            {"settings",
             {{"connect", {{"mode", "connect"}, {"params", json::object()}}},
              {"webview", webview(base, "demo-weather", "Weather")}}}}},
      },
  };
}

// A stored directory entry with mode 040755, a page, a manifest whose entry is bin/start.sh, and
// that script as an executable file.
std::string demo_plugin_archive() {
  using test_archives::Method;
  using test_archives::zip_entry;
  const auto bytes = test_archives::build_zip({
      zip_entry("notes/", "", Method::stored, 040755),
      zip_entry("notes/index.html", "<!doctype html><title>Notes</title><p>Notes plugin</p>\n"),
      zip_entry("notes/plugin.json",
                R"({"name":"notes","entry":"bin/start.sh"})"
                "\n",
                Method::stored),
      zip_entry("notes/bin/start.sh", "#!/bin/sh\necho notes plugin\n", Method::deflate, 0100755),
  });
  return std::string(bytes.begin(), bytes.end());
}

json demo_run_flags() {
  return {{"debugMode", true}, {"safeMode", false}, {"verboseLog", true}, {"experimental", 1}};
}

// Records the program has to cope with: the first has an authorization connect with no params, the
// second a release with no settings at all.
std::vector<json> malformed_plugins() {
  return {
      {
          {"id", "demo-no-connect-settings"},
          {"name", "Half-listed"},
          {"publisher", "Careless Co"},
          {"info",
           "<h1>Half-listed</h1><p>Its authorization settings never made it to the server.</p>"},
          {"connection", nullptr},
          {"type", "remote"},
          {"release",
           {{"id", 901},
            {"version", "0.1.0"},
            {"settings", {{"connect", {{"mode", "authorization"}}}}}}},
      },
      {
          {"id", "demo-no-release-settings"},
          {"name", "Bare release"},
          {"publisher", "Careless Co"},
          {"info", "<p>Connected, but its release carries no settings.</p>"},
          {"connection", nullptr},
          {"type", "remote"},
          {"release", {{"id", 902}, {"version", "0.2.0"}}},
      },
  };
}

void serve_demo_content(StandIn& server, const DemoUpdate& update, DemoRecords records) {
  // The malformed choice adds a null card, a card with a null action and the two records of
  // malformed_plugins to what is served.
  const bool malformed = records == DemoRecords::malformed;
  server.reply("GET", "/nuvo/profile/get", Reply::json({{"payload", demo_profile()}}));
  const std::string base = "https://localhost:" + std::to_string(server.port());
  // sound keeps the clean cards apart from the served list, so the link-page loop below never
  // meets the null card or the null action.
  const json sound = demo_news(base);
  json news = sound;
  if (malformed) {
    news.push_back(nullptr);
    news.push_back({{"id", 399},
                    {"image", ""},
                    {"tags", json::array()},
                    {"title", "A card with a hole"},
                    {"description", "One of its actions is null."},
                    {"actions", json::array({nullptr})}});
  }
  server.reply("GET", "/nuvo/news/get", Reply::json({{"payload", news}}));
  // Each link of a card opens a page of its own in the browser.
  for (const json& card : sound) {
    for (const json& action : card["actions"]) {
      if (!action.contains("url")) continue;
      const std::string url = action["url"];
      const std::string title = card["title"].get<std::string>() + " - " +
                                action.value("label", std::string("news"));
      server.reply("GET", url.substr(base.size()),
                   Reply::text(page(title, "<h1>" + html_escaped(title) + "</h1><p>" +
                                               html_escaped(card["description"].get<std::string>()) + "</p>"),
                               200, "text/html; charset=utf-8"));
    }
  }
  // Serves the same SVG that picture() would inline, as a file of type image/svg+xml.
  for (const NewsPicture& picture : kNewsPictures) {
    server.reply(
        "GET", std::string(kNewsPicturePrefix) + std::string(picture.name),
        Reply::text(svg_picture(picture.from, picture.to, picture.caption), 200, "image/svg+xml"));
  }
  server.reply("GET", "/webhook/run-flags", Reply::json({{"payload", demo_run_flags()}}));
  // The marketplace. Connected plugins show up in the installed lists, so the plugins that
  // run_engine hands to the engine are the local ones installed here.
  const std::vector<json> demo = demo_plugins(base);
  std::vector<json> plugins = demo;
  if (malformed)
    for (json& record : malformed_plugins()) plugins.push_back(std::move(record));
  // The returned mark_connected is what later moves a plugin into the installed lists.
  const MarkConnected mark_connected = serve_plugin_catalogue(server, plugins);
  // Marks the plugin without release settings connected, so it is listed as installed.
  if (malformed) mark_connected("demo-no-release-settings");
  // "202" matches the release id of demo-notes in demo_plugins.
  serve_plugin_release(
      server, {"demo-notes", "202", std::make_shared<const std::string>(demo_plugin_archive())});
  for (const json& plugin : demo) {
    const std::string id = plugin["id"];
    // Calendar and notes get their own colours; any other id, here weather, gets the third.
    const std::string colour = id == "demo-calendar" ? "#1d4ed8"
                               : id == "demo-notes"  ? "#047857"
                                                     : "#7c2d12";
    server.reply("GET", "/plugin-pages/" + id + "/",
                 Reply::text(plugin_page(plugin["name"].get<std::string>(), colour,
                                         plugin["summary"].get<std::string>()),
                             200, "text/html; charset=utf-8"));
  }
  // The authorization server of the "authorization" plugin: allowing marks the plugin connected
  // and hands the browser back to the program through its URL scheme.
  server.reply("GET", "/site/plugins/authorize",
               Reply::text("<!doctype html><meta charset='utf-8'><title>Calendra</title>"
                           "<h1>Allow Nuvo to use your calendar?</h1>"
                           "<p><a href='/site/plugins/allow'>Allow</a></p>",
                           200, "text/html; charset=utf-8"));
  // Where the authorization server sends the browser back (the plugin's registered address).
  server.reply("GET", "/site/plugins/connected",
               Reply::text(page("Connected - Calendra",
                                "<h1>Calendra is connected</h1><p>You can go back to Nuvo "
                                "Manager.</p>"),
                           200, "text/html; charset=utf-8"));
  server.handle("GET", "/site/plugins/allow", [mark_connected](const RecordedRequest&) {
    mark_connected("demo-calendar");
    return Reply::text(
        "<!doctype html><meta charset='utf-8'><title>Connected</title>"
        "<p>Connected. You can go back to Nuvo Manager.</p>"
        "<script>location.href='nuvo://connect?pluginId=demo-calendar'</script>",
        200, "text/html; charset=utf-8");
  });

  // Saved values are served back, so the form shows what was saved last.
  struct Saved {
    std::mutex mutex;
    json values = demo_config_values();
  };
  auto saved = std::make_shared<Saved>();
  server.handle("GET", "/nuvo/configure/engine", [saved](const RecordedRequest&) {
    std::lock_guard lock(saved->mutex);
    return Reply::json(
        {{"payload", {{"scheme", demo_config_schema()}, {"config", saved->values}}}});
  });
  server.handle("POST", "/nuvo/configure/engine", [saved](const RecordedRequest& request) {
    // Parsing with exceptions off turns invalid JSON into a discarded value, which is not an
    // object and so gets the 400 reply.
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("config"))
      return Reply::json({{"error", "a body with config and clientId is wanted"}}, 400);
    std::lock_guard lock(saved->mutex);
    // Only the presence of config is checked, and its whole value replaces what was saved, so the
    // next GET returns it unchanged.
    saved->values = body["config"];
    return Reply::json({{"payload", nullptr}});
  });

  // Every engine id gets the one demo engine; "latest" is the newest release of the news.
  const std::string archive_url =
      serve_archive(server, "nuvo-engine.zip",
                    Reply::shared(std::make_shared<const std::string>(demo_engine_archive())));
  server.handle(
      "GET", std::string(kEngineHubPrefix), [archive_url](const RecordedRequest& request) {
        // Example: the id "engine-1.5.0-beta.2" gives version "1.5.0-beta.2", and "latest" gives
        // "1.4.0". Every id gets the same archive_url.
        std::string id = request.path.substr(kEngineHubPrefix.size());
        std::string version = id == "latest" ? "1.4.0" : id;
        if (version.starts_with("engine-")) version.erase(0, 7);
        return Reply::json({{"payload", {{"url", archive_url}, {"id", id}, {"version", version}}}});
      });

  // A non-empty package manifest replaces the demo manager update: a failure to serve it throws,
  // and success returns before serve_update is called.
  if (!update.package_manifest.empty()) {
    if (auto served = serve_package_release(server, update.package_manifest); !served)
      throw std::runtime_error(served.error());
    return;
  }
  // A newer manager for every target, whose installer only notes that it ran.
  serve_update(server, {.version = "0.2.5",
                        .package = std::make_shared<const std::string>(
                            demo_installer(update.manager, update.record)),
                        .name = "nuvo-manager-0.2.5-demo"});
}

}  // namespace nuvo::standin
