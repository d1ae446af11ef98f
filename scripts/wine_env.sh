# Sourced with a folder: a 64-bit Wine prefix there for the Windows tests,
# made once, with a Chinese font under the names Windows' own Chinese fonts
# have (the program ships none; Windows has its own).
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: they would be downloaded, and nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$WINEPREFIX/.frame-export" ]; then
    echo "Making the Wine prefix $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineboot --init >/dev/null 2>&1
    wineserver --wait
    cp /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
    for font in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun"; do
        wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
            /v "$font" /t REG_SZ /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
    done
    wineserver --wait
    touch "$WINEPREFIX/.frame-export"
fi
