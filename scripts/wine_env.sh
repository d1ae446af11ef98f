# Sourced with a folder: a 64-bit Wine prefix there for the Windows tests,
# made once, with a Chinese font under the names Windows' own Chinese fonts
# have (the program ships none; Windows has its own), and Chinese Windows'
# message font, Microsoft YaHei UI at 9 pt, as the system's.
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: they would be downloaded, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/.frame-export-2" ]; then
    echo "Making the Wine prefix $WINEPREFIX"
    wineserver --kill 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
    cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
    for font in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun"; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
            /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
    done
    # A LOGFONTW: 12 px high at 96 DPI, normal weight, "Microsoft YaHei UI".
    message_font=F4FFFFFF0000000000000000000000009001000000000001000000224D006900630072006F0073
    message_font+=006F006600740020005900610048006500690020005500490000000000000000000000000000
    message_font+=000000000000000000000000000000
    wine reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v MessageFont /t REG_BINARY \
        /d "$message_font" /f >/dev/null 2>&1
    wineserver --wait
    touch "$WINEPREFIX/.frame-export-2"
fi

# Sets the display scale as Windows' settings do, in DPI: 96 (100 %),
# 120 (125 %), 144 (150 %). Programs started afterwards draw at that scale.
set_wine_dpi() {  # dpi
    wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    # SIGTERM, unlike --kill's SIGINT, makes Wine's server save the registry first.
    wineserver -k15 2>/dev/null || true
    wineserver --wait
}
