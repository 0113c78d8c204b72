/* The package's identity: its name, version, author and description, and the
   application identifier. Read by the program's code (common/settings.hpp)
   and by its Windows version resource (main/velmora-tray.rc), so plain
   preprocessor definitions only. UTF-8 text. */
#ifndef VELMORA_PACKAGE_INFO_H
#define VELMORA_PACKAGE_INFO_H

#define VELMORA_PACKAGE_NAME "Velmora 桌面助手"
#define VELMORA_PACKAGE_VERSION "0.2.26"
/* The same version as the four numbers of a Windows version resource. */
#define VELMORA_PACKAGE_VERSION_NUMBERS 0, 2, 26, 0
#define VELMORA_PACKAGE_AUTHOR "Velmora"
#define VELMORA_PACKAGE_DESCRIPTION "Velmora 桌面助手 — Cowork 插件商店 + 平台动态推送"
#define VELMORA_APP_ID "com.velmora.tray"

#endif
