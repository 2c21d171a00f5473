// Names for the string-table ids other code uses (see strings.inc for the texts).
#pragma once

// Application
constexpr unsigned IDS_MSG_OLE_INIT_FAILED = 100;
constexpr unsigned IDS_DOC_TEMPLATE = 128;
constexpr unsigned IDS_APP_KEY_PATH = 129;
constexpr unsigned IDS_SAVER_PLAYLISTS_KEY = 130;
constexpr unsigned IDS_APP_TITLE = 57344;

// Output format names (also the names of their settings keys)
constexpr unsigned IDS_AVI_MOVIE = 131;
constexpr unsigned IDS_QUICKTIME_MOVIE = 132;
constexpr unsigned IDS_IMAGE_SEQUENCE = 133;
constexpr unsigned IDS_WINDOWS_MEDIA = 175;
constexpr unsigned IDS_REALMEDIA = 180;

// File-dialog filters
constexpr unsigned IDS_WMV_FILE_FILTER = 176;
constexpr unsigned IDS_RM_FILE_FILTER = 186;
constexpr unsigned IDS_RMVB_FILE_FILTER = 187;
constexpr unsigned IDS_WATERMARK_FILE_FILTER = 197;
constexpr unsigned IDS_ALL_FILES_FILTER = 61442;
constexpr unsigned IDS_AVI_FILE_FILTER = 61449;
constexpr unsigned IDS_QUICKTIME_FILE_FILTER = 61450;
constexpr unsigned IDS_JPEG_FILE_FILTER = 61451;
constexpr unsigned IDS_PNG_FILE_FILTER = 61452;
constexpr unsigned IDS_BMP_FILE_FILTER = 61453;

// Options sheet
constexpr unsigned IDS_PAGE_GENERAL = 134;
constexpr unsigned IDS_PAGE_FORMAT = 135;
constexpr unsigned IDS_OPTIONS_SHEET = 61465;
constexpr unsigned IDS_UNIT_FRAMES = 137;
constexpr unsigned IDS_UNIT_SECONDS = 138;
constexpr unsigned IDS_ASPECT_ANY = 157;  // then 4 : 3, 16 : 9, Custom...
constexpr unsigned IDS_ASPECT_4_3 = 158;
constexpr unsigned IDS_ASPECT_16_9 = 159;
constexpr unsigned IDS_CUSTOM_ELLIPSIS = 160;
constexpr unsigned IDS_MSG_INVALID_OUTPUT_FOLDER = 161;
constexpr unsigned IDS_MSG_CANNOT_CREATE_OUTPUT_FOLDER = 174;  // %s folder
constexpr unsigned IDS_SELECT_OUTPUT_FOLDER = 61455;
constexpr unsigned IDS_SLIDER_SMOOTHER_MOTION = 256;
constexpr unsigned IDS_SLIDER_CLEARER_IMAGES = 257;
constexpr unsigned IDS_SLIDER_LOW = 258;
constexpr unsigned IDS_SLIDER_HIGH = 259;
constexpr unsigned IDS_NOT_AVAILABLE_SUFFIX = 260;

// Scene of the day and control installation
constexpr unsigned IDS_SCENE_OF_THE_DAY_URL = 136;
constexpr unsigned IDS_CONTROL_DOWNLOAD_URL = 150;
constexpr unsigned IDS_INSTALL_BUTTON = 151;
constexpr unsigned IDS_STOP_BUTTON = 152;
constexpr unsigned IDS_INSTALL_SUCCEEDED = 153;
constexpr unsigned IDS_INSTALL_FAILED = 154;
constexpr unsigned IDS_INSTALL_DOWNLOADING = 155;
constexpr unsigned IDS_INSTALL_NOT_INSTALLED = 156;

// About box
constexpr unsigned IDS_ABOUT_PAVONIX = 139;
constexpr unsigned IDS_ABOUT_QUICKTIME = 140;
constexpr unsigned IDS_ABOUT_VERSION = 141;  // %d.%d.%d.%d
constexpr unsigned IDS_ABOUT_NOT_FOUND = 142;
constexpr unsigned IDS_ABOUT_HEADER = 144;
constexpr unsigned IDS_ABOUT_NOTICE = 166;
constexpr unsigned IDS_ABOUT_WINDOWS_MEDIA = 181;

// 3D view
constexpr unsigned IDS_CONSOLE_CAPTION = 143;
constexpr unsigned IDS_SCENE_NOT_LOADED = 61443;
constexpr unsigned IDS_SHOW_HIDDEN_VIEWPOINTS = 61460;
constexpr unsigned IDS_UNNAMED_VIEWPOINT = 61459;  // %d number
constexpr unsigned IDS_NO_VIEWPOINTS = 61461;
constexpr unsigned IDS_VIEWPOINT_PROMPT = 3000;
constexpr unsigned IDS_RECENT_FILE_PROMPT = 57616;

// Status bar
constexpr unsigned IDS_TIP_RECORDING_DURATION = 145;
constexpr unsigned IDS_TIP_PLAYBACK_POSITION = 146;
constexpr unsigned IDS_TIP_DOWNLOAD = 147;
constexpr unsigned IDS_TIP_WATERMARK_ON = 198;
constexpr unsigned IDS_TIP_WATERMARK_OFF = 199;
constexpr unsigned IDS_STATUS_SEEKING = 263;
constexpr unsigned IDS_STATUS_READY = 57345;
// The status bar's notes: scene errors and where the movie went.
constexpr unsigned IDS_STATUS_SCENE_ERROR = 24300;
constexpr unsigned IDS_STATUS_SCENE_ERRORS = 24301;
constexpr unsigned IDS_TIP_SHOW_CONSOLE = 24302;
constexpr unsigned IDS_STATUS_MOVIE_SAVED = 24303;
constexpr unsigned IDS_TIP_MOVIE_FOLDER = 24304;
constexpr unsigned IDS_MSG_NO_MOVIE_PLAYER = 24305;
constexpr unsigned IDS_MSG_FORMAT_NOT_AVAILABLE = 24306;
constexpr unsigned IDS_MSG_IMPORT_LATER = 24307;
constexpr unsigned IDS_STATUS_PLAYING = 61456;
constexpr unsigned IDS_STATUS_RECORDING = 61457;
constexpr unsigned IDS_STATUS_PAUSED = 61458;
constexpr unsigned IDS_INDICATOR_LOAD = 59145;
constexpr unsigned IDS_INDICATOR_WATERMARK = 59146;
constexpr unsigned IDS_TIME_FORMAT = 24000;
constexpr unsigned IDS_TIME_PANE_SAMPLE = 24001;
constexpr unsigned IDS_PERCENT_FORMAT = 24002;

// Toolbars
constexpr unsigned IDS_STANDARD_BUTTONS = 61462;
constexpr unsigned IDS_NAVIGATION_BAR = 61463;
constexpr unsigned IDS_LOCK_TOOLBARS = 61464;

// Export Image
constexpr unsigned IDS_EXPORT_IMAGE_TITLE = 148;

// Errors while making a movie (167 begins every one of them)
constexpr unsigned IDS_MSG_MOVIE_ERROR = 167;
constexpr unsigned IDS_MSG_CODEC_COMPRESSION_ERROR = 168;
constexpr unsigned IDS_MSG_CODEC_SETUP_FAILED = 169;
constexpr unsigned IDS_MSG_ERROR_CODE = 170;                // %.8lx code
constexpr unsigned IDS_MSG_QUICKTIME_ERROR = 171;           // %d error
constexpr unsigned IDS_MSG_CANNOT_CREATE_AVI_FILE = 172;    // %s path
constexpr unsigned IDS_MSG_CANNOT_CREATE_QUICKTIME = 173;   // %s path
constexpr unsigned IDS_MSG_CANNOT_CREATE_WMV_FILE = 195;    // %s path
constexpr unsigned IDS_MSG_CANNOT_CREATE_RM_FILE = 196;     // %s path

// Windows Media
constexpr unsigned IDS_MSG_BUFFER_SIZE_RANGE = 177;
constexpr unsigned IDS_MSG_BIT_RATE_RANGE = 178;
constexpr unsigned IDS_MSG_INDEX_ERROR = 179;  // %08x code
constexpr unsigned IDS_ENCODING_WAIT = 182;
constexpr unsigned IDS_INDEXING_WAIT = 183;
constexpr unsigned IDS_CLOSE_BUTTON = 184;
constexpr unsigned IDS_MSG_ABORT_MOVIE = 185;
constexpr unsigned IDS_AUDIENCE_CUSTOM = 8192;
constexpr unsigned IDS_WM_AUDIENCE_FIRST = 8193;  // 8193..8207

// RealMedia
constexpr unsigned IDS_RV_G2_SVT = 188;
constexpr unsigned IDS_RV_8 = 189;
constexpr unsigned IDS_RV_9 = 190;
constexpr unsigned IDS_VIDEO_MODE_NORMAL = 191;  // then sharpest, smoothest, slide show
constexpr unsigned IDS_VIDEO_MODE_SHARPEST = 192;
constexpr unsigned IDS_VIDEO_MODE_SMOOTHEST = 193;
constexpr unsigned IDS_VIDEO_MODE_SLIDE_SHOW = 194;

// Watermark image
constexpr unsigned IDS_MSG_IMAGE_INVALID = 200;  // %s path
constexpr unsigned IDS_MSG_IMAGE_MISSING = 201;  // %s path

// Document
constexpr unsigned IDS_MSG_STOP_RECORDING = 262;
constexpr unsigned IDS_MSG_FILE_MODIFIED = 61454;
constexpr unsigned IDS_MSG_FAILED_TO_OPEN = 61697;
constexpr unsigned IDS_MSG_HELP_FAILED = 61703;
constexpr unsigned IDS_OPEN_TITLE = 61440;

// Go to Time
constexpr unsigned IDS_GO_BUTTON = 265;
constexpr unsigned IDS_STOP_SEEK_BUTTON = 264;

// Names of output options entries
constexpr unsigned IDS_ENTRY_NONE = 20000;
constexpr unsigned IDS_ENTRY_JPEG = 20001;
constexpr unsigned IDS_ENTRY_PNG = 20002;
constexpr unsigned IDS_ENTRY_BMP = 20003;

// Bit-rate texts
constexpr unsigned IDS_BITRATE_KBPS = 24040;          // %d
constexpr unsigned IDS_BITRATE_MBPS = 24041;          // %d
constexpr unsigned IDS_BITRATE_KBPS_FRACTION = 24042;  // %.2f
constexpr unsigned IDS_BITRATE_MBPS_FRACTION = 24043;  // %.2f
