// Entry points of the whole-slide imaging plugin, its start-up and shutdown, and the routes
// of the web files, of the pyramid description and of the tiles.

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Logging.h"
#include "framework/core/MorvaneException.h"
#include "framework/core/SystemToolbox.h"
#include "framework/core/Toolbox.h"
#include "host-plugin/MorvanePluginCppWrapper.h"
#include "viewer/EmbeddedResources.h"
#include "viewer/IIIF.h"
#include "viewer/RouteRegistration.h"
#include "wsi/DicomPyramidCache.h"
#include "wsi/RawTile.h"

namespace
{
// MorvanePluginGetName returns this string, and StartPlugin passes it to SetDescription and
// ExtendMorvaneExplorer, so the host sees one name throughout.
const char* const PLUGIN_NAME = "wsi";
const char* const PLUGIN_VERSION = "mainline";
const char* const PLUGIN_DESCRIPTION =
    "Provides a Web viewer of whole-slide microscopic images within Morvane.";
const size_t PYRAMID_CACHE_SIZE = 10;

// Strict conversion of a path capture: an optional sign, then decimal digits within the signed
// 32-bit range, as a lexical cast takes them. A failure reaches the route guard as a failed cast.
int ParseSigned32(const char* text)
{
  // The route pattern for tiles admits hyphens anywhere, so texts such as "-" or "1-2" can arrive
  // here. A lone sign leaves no digit and is refused below, and a later hyphen fails the digit
  // test.
  const bool negative = (*text == '-');
  const char* digit = (*text == '-' || *text == '+') ? text + 1 : text;
  if (*digit == '\0')
  {
    throw boost::bad_lexical_cast();
  }

  // The magnitude is built as a positive 64-bit number, because that of the smallest int,
  // 2147483648, does not fit an int. The limit is therefore one higher for negative input than for
  // positive input.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int>::min())
                                 : std::numeric_limits<int>::max();
  int64_t value = 0;
  for (; *digit != '\0'; digit++)
  {
    if (*digit < '0' || *digit > '9')
    {
      throw boost::bad_lexical_cast();
    }
    // Testing the limit after each digit keeps the value small enough that this step cannot
    // overflow 64 bits, however long the text is. With "2147483648" the last digit takes 214748364
    // to 2147483648, which is refused without a minus sign and accepted with one.
    value = value * 10 + (*digit - '0');
    if (value > limit)
    {
      throw boost::bad_lexical_cast();
    }
  }
  return static_cast<int>(negative ? -value : value);
}

// Appends the decimal text of a number, without a stream or a temporary string.
void AppendInteger(std::string& target, int value)
{
  // The longest int, -2147483648, takes 11 characters, so the conversion cannot run out of room
  // and its error code needs no test.
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  target.append(digits, end.ptr);
}

// Looks the captured name up in a fixed table and answers with the compiled-in file. The two
// optional viewers are in the table too, but StartPlugin registers their routes only when the
// configuration asks for them. A new file needs both an entry here and a route there.
void ServeFile(_MorvanePluginRestOutput_t* output, const char*, const MorvanePluginHttpRequest* request)
{
  struct Entry
  {
    const char* name;
    Morvane::EmbeddedResources::FileResourceId id;
    const char* mime;
  };
  static const Entry files[] = {
      {"viewer.html", Morvane::EmbeddedResources::VIEWER_HTML, "text/html"},
      {"viewer.js", Morvane::EmbeddedResources::VIEWER_JS, "application/javascript"},
      {"ol.js", Morvane::EmbeddedResources::OPENLAYERS_JS, "application/javascript"},
      {"ol.css", Morvane::EmbeddedResources::OPENLAYERS_CSS, "text/css"},
      {"mirador.html", Morvane::EmbeddedResources::MIRADOR_HTML, "text/html"},
      {"openseadragon.html", Morvane::EmbeddedResources::OPENSEADRAGON_HTML, "text/html"},
  };

  // Each pattern registered for this handler has exactly one group, which this index relies on.
  // The dot in a pattern such as ol.css matches any character in a regular expression, so the
  // exact comparison below decides.
  const std::string file(request->captures[0]);
  for (const Entry& entry : files)
  {
    if (file == entry.name)
    {
      // The store is read-only for the life of the process: answer from it without a copy.
      MorvanePlugins::AnswerBuffer(Morvane::EmbeddedResources::GetFileResourceBuffer(entry.id),
                                   Morvane::EmbeddedResources::GetFileResourceSize(entry.id),
                                   entry.mime, output);
      return;
    }
  }
  throw Morvane::MorvaneException(Morvane::ErrorCode_UnknownResource);
}

// Describes a pyramid as JSON. The four arrays run in parallel: entry i of each belongs to level
// i, and level 0 provides the total size against which the resolutions are computed.
void ServePyramid(_MorvanePluginRestOutput_t* output, const char*, const MorvanePluginHttpRequest* request)
{
  const std::string seriesId = MorvanePlugins::GetIdentifierCapture(request, 0);
  MorvanePlugins::LogInfo("Accessing whole-slide pyramid of series " + seriesId);

  // The pyramid below is a reference obtained from this locker, so the locker has to stay in scope
  // until the last value has been read.
  MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
  const MorvaneWSI::DicomPyramid& pyramid = locker.GetPyramid();

  const unsigned totalWidth = pyramid.GetLevelWidth(0);
  const unsigned totalHeight = pyramid.GetLevelHeight(0);

  Json::Value resolutions = Json::arrayValue;
  Json::Value sizes = Json::arrayValue;
  Json::Value tilesCount = Json::arrayValue;
  Json::Value tilesSizes = Json::arrayValue;
  for (unsigned level = 0; level < pyramid.GetLevelCount(); level++)
  {
    const unsigned width = pyramid.GetLevelWidth(level);
    const unsigned height = pyramid.GetLevelHeight(level);
    const unsigned tileWidth = pyramid.GetTileWidth(level);
    const unsigned tileHeight = pyramid.GetTileHeight(level);

    // Single precision on purpose: the viewer's grid is built from these exact values.
    resolutions.append(static_cast<double>(static_cast<float>(totalWidth) / static_cast<float>(width)));

    Json::Value size = Json::arrayValue;
    size.append(width);
    size.append(height);
    sizes.append(size);

    Json::Value count = Json::arrayValue;
    // Rounds up, so that a partly filled tile at the right or bottom edge is counted: a width of
    // 1000 with tiles of 256 gives 1255 / 256 = 4.
    count.append((width + tileWidth - 1) / tileWidth);
    count.append((height + tileHeight - 1) / tileHeight);
    tilesCount.append(count);

    Json::Value tileSize = Json::arrayValue;
    tileSize.append(tileWidth);
    tileSize.append(tileHeight);
    tilesSizes.append(tileSize);
  }

  // Each component is padded to two hexadecimal digits, so 255, 0, 10 gives "#ff000a", which takes
  // 8 bytes with its terminator.
  char background[16];
  snprintf(background, sizeof(background), "#%02x%02x%02x", pyramid.GetBackgroundRed(),
           pyramid.GetBackgroundGreen(), pyramid.GetBackgroundBlue());

  Json::Value answer;
  answer["ID"] = seriesId;
  answer["Resolutions"] = resolutions;
  answer["Sizes"] = sizes;
  answer["TilesCount"] = tilesCount;
  answer["TilesSizes"] = tilesSizes;
  answer["TotalWidth"] = totalWidth;
  answer["TotalHeight"] = totalHeight;
  answer["BackgroundColor"] = background;

  // The locker still holds the pyramid, not the cache's mutex.
  MorvanePlugins::AnswerJson(answer, output);
}

// Whether a header name is "accept" in any letter case.
bool IsAcceptHeader(const char* name)
{
  static const char ACCEPT[] = "accept";
  // Compares the six letters without the terminator. A shorter name differs at its own terminator,
  // so the loop returns before reading past it.
  for (size_t i = 0; i + 1 < sizeof(ACCEPT); i++)
  {
    const char c =
        (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != ACCEPT[i])
    {
      return false;  // also at the end of a shorter name
    }
  }
  // The name must end here too, otherwise "Accept-Encoding" would pass as a match.
  return name[sizeof(ACCEPT) - 1] == '\0';
}

// Accepts the space and the range from tab to carriage return, the set of isspace in the "C"
// locale, whatever locale the process runs in.
bool IsSpace(char c)
{
  return c == ' ' || (c >= 0x09 && c <= 0x0d);
}

// Chooses the answer format from the "Accept" headers; false means no acceptable format. The
// pieces are views of the header values: every tile request comes here.
bool NegotiateTileFormat(Morvane::MimeType& format, const MorvanePluginHttpRequest* request)
{
  static const std::string_view PNG = Morvane::EnumerationToString(Morvane::MimeType_Png);
  static const std::string_view JPEG = Morvane::EnumerationToString(Morvane::MimeType_Jpeg);
  static const std::string_view JPEG2000 = Morvane::EnumerationToString(Morvane::MimeType_Jpeg2000);

  // Without any "Accept" header the loop changes nothing and the caller's default format stands.
  // When the header is repeated, each occurrence must hold an acceptable piece, and a later one
  // can replace the format chosen by an earlier one.
  for (uint32_t i = 0; i < request->headerCount; i++)
  {
    if (!IsAcceptHeader(request->headerKeys[i]))
    {
      continue;
    }

    // Split at every comma, empty pieces kept, each stripped of white space at both ends.
    const std::string_view value(request->headerValues[i]);
    bool acceptable = false;
    size_t start = 0;
    for (;;)
    {
      const size_t comma = value.find(',', start);
      const size_t end = (comma == std::string_view::npos ? value.size() : comma);
      size_t first = start;
      size_t last = end;
      while (first < last && IsSpace(value[first]))
      {
        first++;
      }
      while (last > first && IsSpace(value[last - 1]))
      {
        last--;
      }

      const std::string_view piece = value.substr(first, last - first);
      // The whole piece has to match, so one that carries parameters, such as "image/png;q=0.8",
      // is not recognized. When several pieces match, the last one wins: "image/png, image/jpeg"
      // selects JPEG.
      if (piece == PNG)
      {
        format = Morvane::MimeType_Png;
        acceptable = true;
      }
      else if (piece == JPEG)
      {
        format = Morvane::MimeType_Jpeg;
        acceptable = true;
      }
      else if (piece == JPEG2000)
      {
        format = Morvane::MimeType_Jpeg2000;
        acceptable = true;
      }
      else if (piece == "*/*" || piece == "image/*")
      {
        // A wildcard accepts the format as it stands, either the caller's default or the one set
        // by an earlier piece.
        acceptable = true;
      }

      if (comma == std::string_view::npos)
      {
        break;
      }
      start = comma + 1;
    }

    // The format may already have been changed at this point, so a caller must not use it after a
    // false result.
    if (!acceptable)
    {
      return false;
    }
  }
  return true;
}

// Answers one tile in two stages: the stored bytes are read while the pyramid is locked, then the
// format is chosen and the answer is produced after the lock is released. Slow transcoding thus
// does not hold up other requests that need the cache.
void ServeTile(_MorvanePluginRestOutput_t* output, const char*,
               const MorvanePluginHttpRequest* request)
{
  const std::string seriesId = MorvanePlugins::GetIdentifierCapture(request, 0);
  // Negative numbers are parsed rather than refused here, so that they appear in the log line and
  // then fail as out of range instead of as a failed cast.
  const int level = ParseSigned32(request->captures[1]);
  const int tileX = ParseSigned32(request->captures[2]);
  const int tileY = ParseSigned32(request->captures[3]);

  {
    // Written whole in one buffer: every tile request logs this line.
    std::string line;
    // The fixed text takes 40 characters, which leaves 32 for the three numbers. A longer line
    // would only make the string grow.
    line.reserve(seriesId.size() + 72);
    line.append("Accessing tile in series ").append(seriesId).append(": (");
    AppendInteger(line, tileX);
    line.push_back(',');
    AppendInteger(line, tileY);
    line.append(") at level ");
    AppendInteger(line, level);
    MorvanePlugins::LogInfo(line);
  }

  // Has to precede the casts to unsigned below, which would turn -1 into 4294967295.
  if (level < 0 || tileX < 0 || tileY < 0)
  {
    throw Morvane::MorvaneException(Morvane::ErrorCode_ParameterOutOfRange);
  }

  // An optional lets the tile be constructed inside the locked block and still be used after it.
  std::optional<MorvaneWSI::RawTile> rawTile;
  {
    // Held only while the tile's properties and stored bytes are read from the host.
    MorvaneWSI::DicomPyramidCache::Locker locker(seriesId);
    rawTile.emplace(locker.GetPyramid(), static_cast<unsigned>(level), static_cast<unsigned>(tileX),
                    static_cast<unsigned>(tileY));
  }

  // An empty tile is answered before the "Accept" headers are examined, so this path never leads
  // to a 406.
  if (rawTile->IsEmpty())
  {
    MorvaneWSI::RawTile::AnswerBackgroundTile(output, rawTile->GetTileWidth(),
                                              rawTile->GetTileHeight());
    return;
  }

  // The default keeps JPEG tiles as JPEG and gives PNG for every other compression, JPEG 2000
  // included. It holds unless the client names a format explicitly.
  Morvane::MimeType format =
      (rawTile->GetCompression() == MorvaneWSI::ImageCompression_Jpeg ? Morvane::MimeType_Jpeg
                                                                      : Morvane::MimeType_Png);
  if (!NegotiateTileFormat(format, request))
  {
    MorvanePlugins::AnswerHttpError(406, output);
    return;
  }

  rawTile->Answer(output, format);
}

// Drops the cached pyramid of a series that has gained an instance, so that later requests do not
// work from a description that lacks it. Other changes are ignored, and a missing cache still
// counts as success.
MorvanePluginErrorCode OnChangeCallback(MorvanePluginChangeType changeType,
                                        MorvanePluginResourceType resourceType, const char* resourceId)
{
  // Both tests are needed: the identifier names a series only when the resource type says so.
  if (changeType == MorvanePluginChangeType_NewChildInstance &&
      resourceType == MorvanePluginResourceType_Series)
  {
    MorvanePlugins::LogInfo("New instance has been added to series " + std::string(resourceId) +
                            ", invalidating it");
    try
    {
      MorvaneWSI::DicomPyramidCache::GetInstance().Invalidate(resourceId);
    }
    catch (Morvane::MorvaneException&)
    {
      // No cache (a failed start-up): there is nothing to invalidate.
    }
  }
  return MorvanePluginErrorCode_Success;
}

// Accepts the development version by its name, and otherwise requires three numbers that make at
// least 1.0.0.
bool IsHostVersionAccepted(const char* version)
{
  if (std::string(version) == "mainline")
  {
    return true;
  }
  int major, minor, revision;
  // The result counts the converted fields, so "1.2" gives 2 and is refused. Text after the third
  // number is ignored, and each number is read from at most four characters.
  if (sscanf(version, "%4d.%4d.%4d", &major, &minor, &revision) != 3)
  {
    return false;
  }
  // Version 1.0.0 itself passes and 0.9.9 does not. The entry point then asks separately for
  // 1.1.0.
  return (major > 1 || (major == 1 && minor > 0) || (major == 1 && minor == 0 && revision >= 0));
}

// Steps of the start-up that follow the host checks; an exception leaves with the failure.
void StartPlugin(_MorvanePluginContext_t* context)
{
  Morvane::Logging::InitializePluginContext(context);

  const unsigned threads = Morvane::SystemToolbox::GetHardwareConcurrency();
  // The semaphore and, further down, the cache are created before any route or callback is
  // registered, because the host may call those from its own threads.
  MorvaneWSI::RawTile::InitializeTranscoderSemaphore(threads);
  MorvanePlugins::LogWarning("The whole-slide imaging plugin will use at most " + std::to_string(threads) +
                             " threads to transcode the tiles");

  MorvanePlugins::SetDescription(PLUGIN_NAME, PLUGIN_DESCRIPTION);
  MorvaneWSI::DicomPyramidCache::InitializeInstance(PYRAMID_CACHE_SIZE);

  MorvanePlugins::RegisterChangeCallback(OnChangeCallback);
  MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(ol.css)");
  MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(ol.js)");
  MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(viewer.html)");
  MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(viewer.js)");
  MorvanePlugins::RegisterRoute<ServePyramid>("/wsi/pyramids/([0-9a-f-]+)");
  // The last three groups are the level, the column and the row, in the order in which ServeTile
  // reads them.
  MorvanePlugins::RegisterRoute<ServeTile>("/wsi/tiles/([0-9a-f-]+)/([0-9-]+)/([0-9-]+)/([0-9-]+)");

  MorvanePlugins::MorvaneConfiguration configuration;
  MorvanePlugins::MorvaneConfiguration wsi(false);  // filled from the configuration read above
  configuration.GetSection(wsi, "WholeSlideImaging");

  const bool enableIIIF = wsi.GetBooleanValue("EnableIIIF", true);
  // Both flags stay false when IIIF is disabled, whatever the configuration says about the
  // viewers. Their routes are then not registered, and the explorer script receives "false" for
  // both.
  bool serveMirador = false;
  bool serveOpenSeadragon = false;

  if (enableIIIF)
  {
    std::string url;
    if (!wsi.LookupStringValue(url, "MorvanePublicURL"))
    {
      const unsigned port = configuration.GetUnsignedIntegerValue("HttpPort", 8042);
      url = "http://localhost:" + std::to_string(port) + "/";
    }
    // The slash is needed because the IIIF path is simply appended: a value ending in "/pacs"
    // becomes "/pacs/wsi/iiif/".
    if (url.empty() || url.back() != '/')
    {
      url += "/";
    }
    InitializeIIIF(url + "wsi/iiif/");

    serveMirador = wsi.GetBooleanValue("ServeMirador", false);
    serveOpenSeadragon = wsi.GetBooleanValue("ServeOpenSeadragon", false);

    // An explicit setting wins, even when it is false while a viewer is served. Without one, the
    // restriction applies as soon as either viewer is enabled.
    bool force;
    if (!wsi.LookupBooleanValue(force, "ForcePowersOfTwoScaleFactors"))
    {
      force = serveMirador || serveOpenSeadragon;
    }
    SetIIIFForcePowersOfTwoScaleFactors(force);
  }

  LOG(WARNING) << "Support of IIIF is " << (enableIIIF ? "enabled" : "disabled")
               << " in the whole-slide imaging plugin";

  if (serveMirador)
  {
    MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(mirador.html)");
  }
  if (serveOpenSeadragon)
  {
    MorvanePlugins::RegisterRoute<ServeFile>("/wsi/app/(openseadragon.html)");
  }

  std::string explorer;
  Morvane::EmbeddedResources::GetFileResource(explorer, Morvane::EmbeddedResources::EXPLORER_EXTENSION);

  // The values are substituted as text into the explorer script, hence "true" and "false" as
  // strings.
  std::map<std::string, std::string> dictionary;
  dictionary["ENABLE_IIIF"] = enableIIIF ? "true" : "false";
  dictionary["SERVE_MIRADOR"] = serveMirador ? "true" : "false";
  dictionary["SERVE_OPEN_SEADRAGON"] = serveOpenSeadragon ? "true" : "false";
  MorvanePlugins::ExtendMorvaneExplorer(PLUGIN_NAME, Morvane::Toolbox::SubstituteVariables(explorer, dictionary));
}

// Destroys what the start-up created, in reverse order; a piece that does not exist is skipped.
void StopPlugin()
{
  try
  {
    MorvaneWSI::DicomPyramidCache::FinalizeInstance();
  }
  catch (Morvane::MorvaneException&)
  {
    // No cache: the start-up stopped before creating it.
  }
  // Runs even when there was no cache to destroy, because the start-up creates the semaphore first
  // and can fail between the two.
  MorvaneWSI::RawTile::FinalizeTranscoderSemaphore();
}
}  // namespace

extern "C"
{
  // Sets the context, checks the host version, then starts the plugin. It returns 0 on success and
  // a nonzero code otherwise. StopPlugin is called only for failures inside StartPlugin, as
  // nothing has been created before that.
  __attribute__((visibility("default"))) int32_t MorvanePluginInitialize(_MorvanePluginContext_t* context)
  {
    try
    {
      // Comes before everything else because the registration calls fetch this global context. A
      // failure here is only returned, not logged.
      MorvanePlugins::SetGlobalContext(context);
    }
    catch (Morvane::MorvaneException& e)
    {
      return e.GetErrorCode();
    }

    if (!IsHostVersionAccepted(context->hostVersion))
    {
      MorvanePlugins::LogError(std::string("Your version of Morvane (") + context->hostVersion +
                               ") must be above 1.0.0 to run this plugin");
      return -1;
    }

    if (!MorvanePlugins::CheckMinimalMorvaneVersion(1, 1, 0))
    {
      return -1;
    }

    // Nothing may leave the entry point: a failed start-up is reported to the host by its code.
    try
    {
      StartPlugin(context);
      return 0;
    }
    catch (Morvane::MorvaneException& e)
    {
      MorvanePlugins::LogError(std::string("Cannot start the whole-slide imaging plugin: ") + e.What());
      StopPlugin();
      // A zero code would read as success to the host, so it is replaced by -1.
      return (e.GetErrorCode() == 0 ? -1 : e.GetErrorCode());
    }
    catch (std::exception& e)
    {
      // Covers standard library failures such as std::bad_alloc, which carry no host error code.
      MorvanePlugins::LogError(std::string("Cannot start the whole-slide imaging plugin: ") + e.what());
      StopPlugin();
      return -1;
    }
  }

  // Performs the same teardown as a failed start-up.
  __attribute__((visibility("default"))) void MorvanePluginFinalize()
  {
    StopPlugin();
  }

  __attribute__((visibility("default"))) const char* MorvanePluginGetName()
  {
    return PLUGIN_NAME;
  }

  __attribute__((visibility("default"))) const char* MorvanePluginGetVersion()
  {
    return PLUGIN_VERSION;
  }
}
