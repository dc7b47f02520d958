; The setup's own texts, in its two languages (kestrolune.nsi includes this
; after its MUI_LANGUAGE lines). UTF-8 with a byte-order mark: makensis reads
; it so.

; The uninstaller's confirm page, above the folder.
LangString UNCONFIRM_TOP ${LANG_ENGLISH} "Kestrolune will be removed from the folder below.$\r$\n$\r$\nWindows' own hands-free audio (the service BTAGService, which gives Bluetooth headsets their microphone in calls) is given back as it was before Kestrolune was installed."
LangString UNCONFIRM_TOP ${LANG_SIMPCHINESE} "将从下面的文件夹中删除 Kestrolune。$\r$\n$\r$\nWindows 自带的免提音频（BTAGService 服务，让蓝牙耳机在通话中使用麦克风）将恢复为安装 Kestrolune 之前的状态。"

LangString STILL_RUNNING ${LANG_ENGLISH} "Kestrolune is still running and did not end when asked. Quit it from its tray icon, then run this again."
LangString STILL_RUNNING ${LANG_SIMPCHINESE} "Kestrolune 仍在运行，且未按请求退出。请从托盘图标退出它，然后重新运行本程序。"

LangString NOT_RECORDED ${LANG_ENGLISH} "The state of the service BTAGService could not be recorded (status $0): the uninstaller will not be able to give it back."
LangString NOT_RECORDED ${LANG_SIMPCHINESE} "无法记录 BTAGService 服务的状态（状态 $0）：卸载程序将无法恢复它。"

LangString NOT_RESTORED ${LANG_ENGLISH} "The service BTAGService could not be given back (status $0). Open services.msc, set the start type of Bluetooth Audio Gateway Service back to Manual and start it."
LangString NOT_RESTORED ${LANG_SIMPCHINESE} "无法恢复 BTAGService 服务（状态 $0）。请打开 services.msc，将“蓝牙音频网关服务”的启动类型改回“手动”并启动它。"

LangString NOT_RESTARTED ${LANG_ENGLISH} "Kestrolune could not be started again (status $0): start it from the Start menu."
LangString NOT_RESTARTED ${LANG_SIMPCHINESE} "无法重新启动 Kestrolune（状态 $0）：请从开始菜单启动它。"
