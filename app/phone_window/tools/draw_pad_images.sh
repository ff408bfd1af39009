#!/bin/sh
# Draws the phone window's theme images (simple line icons of our own) with ImageMagick:
#   sh app/phone_window/tools/draw_pad_images.sh res/themes/default
set -e
T=${1:?theme folder}
P=$T/testApp2/pad K=$T/testApp2/keypos M=$T/testApp2/macro_plan O=$T/public/option
mkdir -p "$P" "$K" "$M" "$O"
INK='#333333'
HOT='#E4E0FF'

# icon NAME SIZE BACKGROUND DRAW...: a stroked line drawing on a transparent (or coloured) square.
icon() {
  i_file=$1 i_size=$2 i_bk=$3
  shift 3
  convert -size "${i_size}x${i_size}" "xc:$i_bk" -fill none -stroke "$INK" -strokewidth 2 "$@" "PNG32:$i_file"
}
# tool NAME DRAW...: a 40 x 40 tool with its hover form on the hot colour.
tool() {
  t_name=$1
  shift
  icon "$P/${t_name}_normal.png" 40 none "$@"
  icon "$P/${t_name}_hover.png" 40 "$HOT" "$@"
}

tool pad_reboot -draw "arc 11,11 29,29 -60,250" -fill "$INK" -draw "polygon 26,9 31,13 25,16"
tool pad_upload -draw "line 20,11 20,26" -draw "polyline 14,17 20,11 26,17" -draw "line 12,29 28,29"
tool pad_screen -draw "roundrectangle 14,10 26,30 2,2" -draw "arc 8,8 32,32 200,250" -draw "arc 8,8 32,32 20,70"
tool pad_more -fill "$INK" -stroke none -draw "circle 12,20 14,20" -draw "circle 20,20 22,20" -draw "circle 28,20 30,20"
tool pad_volume_add -fill "$INK" -draw "polygon 10,17 14,17 19,12 19,28 14,23 10,23" -fill none -draw "line 23,20 31,20" -draw "line 27,16 27,24"
tool pad_volume_sub -fill "$INK" -draw "polygon 10,17 14,17 19,12 19,28 14,23 10,23" -fill none -draw "line 23,20 31,20"
tool pad_screenshot -draw "roundrectangle 10,14 30,28 2,2" -draw "rectangle 16,11 24,14" -draw "circle 20,21 20,25"
tool pad_clipboard -draw "roundrectangle 12,12 28,30 2,2" -draw "rectangle 16,10 24,14" -draw "line 16,20 24,20" -draw "line 16,25 22,25"
tool pad_reset -draw "arc 11,11 29,29 -250,60" -fill "$INK" -draw "polygon 14,9 9,13 15,16" -draw "circle 20,20 21.5,20"
tool pad_shake -draw "roundrectangle 15,10 25,30 2,2" -draw "arc 7,14 13,26 90,270" -draw "arc 27,14 33,26 -90,90"
tool pad_keypos -draw "roundrectangle 9,13 31,27 2,2" -fill "$INK" -stroke none -draw "rectangle 12,16 14,18" -draw "rectangle 17,16 19,18" -draw "rectangle 22,16 24,18" -draw "rectangle 27,16 28,18" -draw "rectangle 14,22 26,24"
tool app -draw "rectangle 11,11 18,18" -draw "rectangle 22,11 29,18" -draw "rectangle 11,22 18,29" -draw "rectangle 22,22 29,29"
tool pad_model -draw "roundrectangle 13,9 27,31 2,2" -draw "circle 20,20 20,24" -draw "line 18,27 22,27"
tool pad_change -draw "line 11,16 29,16" -draw "polyline 24,11 29,16 24,21" -draw "line 11,25 29,25" -draw "polyline 16,20 11,25 16,30"
tool pad_prev -draw "polyline 23,12 15,20 23,28"
tool pad_next -draw "polyline 17,12 25,20 17,28"

# Side keys (40 x 30), the title bar's buttons and the delay dots.
side() {
  convert -size 40x30 xc:none -fill none -stroke "$INK" -strokewidth 2 "$@" "PNG32:$out"
}
out=$P/pad_back_normal.png side -draw "polyline 23,8 16,15 23,22"
out=$P/pad_home_normal.png side -draw "circle 20,15 20,22"
out=$P/pad_task_normal.png side -draw "rectangle 14,9 26,21"
icon "$P/copy_device_id.png" 24 none -draw "rectangle 8,8 19,20" -draw "polyline 5,16 5,4 15,4"
# Title-bar buttons of 20 x 20: their row must fit a 405-pixel window.
icon "$P/pad_top_normal.png" 20 none -draw "line 4,3 16,3" -draw "line 10,7 10,18" -draw "polyline 5,12 10,7 15,12"
convert -size 20x20 xc:none -fill none -stroke '#8800FC' -strokewidth 2 -draw "line 4,3 16,3" -draw "line 10,7 10,18" -draw "polyline 5,12 10,7 15,12" "PNG32:$P/pad_top_selected.png"
icon "$P/pad_min_normal.png" 20 none -draw "line 4,10 16,10"
icon "$P/pad_max_normal.png" 20 none -draw "rectangle 4,4 16,16"
icon "$P/restore_normal.png" 20 none -draw "rectangle 3,7 13,17" -draw "polyline 7,7 7,3 17,3 17,13 13,13"
icon "$P/pad_close_normal.png" 32 none -draw "line 10,10 22,22" -draw "line 22,10 10,22"
convert -size 32x32 xc:'#F5222D' -fill none -stroke white -strokewidth 2 -draw "line 10,10 22,22" -draw "line 22,10 10,22" "PNG32:$P/pad_close_hover.png"
icon "$P/pad_left_normal.png" 32 none -draw "polyline 19,10 13,16 19,22"
icon "$P/pad_right_normal.png" 32 none -draw "polyline 13,10 19,16 13,22"
for c in green:#00D34D yellow:#FF8500 red:#FF324B; do
  convert -size 42x20 xc:none -fill "${c#*:}" -draw "rectangle 6,13 9,16" -draw "rectangle 12,9 15,16" -draw "rectangle 18,5 21,16" "PNG32:$P/${c%%:*}.png"
done
convert -size 64x64 xc:none -fill '#8800FC' -draw "roundrectangle 14,4 50,60 8,8" -fill white -draw "rectangle 19,12 45,48" -draw "circle 32,54 32,56" "PNG32:$P/pad_icon.png"

# Key-position bar.
icon "$K/keycross_black_16x16.png" 16 none -strokewidth 1.5 -draw "line 8,2 8,14" -draw "line 2,8 14,8"
icon "$K/keysingle_black_16x16.png" 16 none -strokewidth 1.5 -draw "roundrectangle 2,2 14,14 2,2"
icon "$K/clear_black_16x16.png" 16 none -strokewidth 1.5 -draw "polyline 3,4 13,4" -draw "polyline 4,4 5,14 11,14 12,4"
icon "$K/save16x16.png" 16 none -strokewidth 1.5 -draw "rectangle 2,2 14,14" -draw "rectangle 5,2 11,6"
convert -size 60x32 xc:none -fill none -stroke "$INK" -strokewidth 1.5 -draw "ellipse 10,16 7,4 0,360" -draw "circle 10,16 10,18" "PNG32:$K/check_show.png"
convert -size 60x32 xc:none -fill none -stroke "$INK" -strokewidth 1.5 -draw "ellipse 10,16 7,4 0,360" -draw "line 4,22 16,10" "PNG32:$K/check_hide.png"
convert -size 70x20 xc:none -fill '#D7D7DE' -draw "roundrectangle 0,3 27,17 7,7" -fill white -draw "circle 7,10 7,15" "PNG32:$O/switch_off.png"
convert -size 70x20 xc:none -fill '#8800FC' -draw "roundrectangle 0,3 27,17 7,7" -fill white -draw "circle 20,10 20,15" "PNG32:$O/switch_on.png"

# The reset-line tip's close button.
mkdir -p "$T/common"
convert -size 16x16 xc:none -fill none -stroke white -strokewidth 2 -draw "line 4,4 12,12" -draw "line 12,4 4,12" "PNG32:$T/common/btn_close_normal.png"
convert -size 16x16 xc:none -fill none -stroke '#FF324B' -strokewidth 2 -draw "line 4,4 12,12" -draw "line 12,4 4,12" "PNG32:$T/common/btn_close_hover.png"

# Record bar.
convert -size 14x14 xc:none -fill '#FF324B' -draw "circle 7,7 7,12" "PNG32:$M/reddot14.png"
icon "$M/pause_record.png" 18 none -draw "line 6,4 6,14" -draw "line 12,4 12,14"
icon "$M/stop_record.png" 18 none -fill "$INK" -draw "rectangle 4,4 14,14"
convert -size 18x18 xc:none -fill '#FF324B' -draw "circle 9,9 9,15" "PNG32:$M/start_record.png"
