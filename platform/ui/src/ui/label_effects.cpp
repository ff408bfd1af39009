// Text effects of labels: gradient fill, one-pixel outline, scaled drop shadow and blurred glow,
// drawn with cairo from an alpha mask of the laid-out text.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <memory>

#include "text_cache.h"
#include "ui/label.h"
#include "ui/render_context.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
namespace {

// "#AARRGGBB" or "AARRGGBB"; named colours are not taken here.
bool ParseHexColor(const std::wstring& value, uint32_t* out) {
  std::wstring v = value;
  if (!v.empty() && v[0] == L'#') v.erase(0, 1);
  if (v.empty() || v.size() > 8 || v.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos) return false;
  *out = static_cast<uint32_t>(std::wcstoul(v.c_str(), nullptr, 16));
  return true;
}

bool ParseInt(const std::wstring& value, int* out) {
  wchar_t* end = nullptr;
  long v = std::wcstol(value.c_str(), &end, 10);
  if (end == value.c_str()) return false;
  *out = static_cast<int>(v);
  return true;
}

bool ParseFloat(const std::wstring& value, float* out) {
  wchar_t* end = nullptr;
  double v = std::wcstod(value.c_str(), &end);
  if (end == value.c_str() || !std::isfinite(v)) return false;
  *out = static_cast<float>(v);
  return true;
}

void SetSource(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}

// Paints `mask` at (x, y) on `cr` through a brush running from (angle, 0) in `from` to (0, length)
// in `to` (a plain fill when `to` is 0), both points in the coordinates of the surface drawn on.
void FillMask(cairo_t* cr, cairo_surface_t* mask, double x, double y, uint32_t from, uint32_t to, int angle,
              double length) {
  cairo_save(cr);
  if (to == 0 || to == from) {
    SetSource(cr, from);
  } else {
    cairo_pattern_t* p = cairo_pattern_create_linear(angle, 0, 0, length);
    auto stop = [p](double at, uint32_t c) {
      cairo_pattern_add_color_stop_rgba(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                        (c & 0xFF) / 255.0, ((c >> 24) & 0xFF) / 255.0);
    };
    stop(0, from);
    stop(1, to);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
  }
  cairo_mask_surface(cr, mask, x, y);
  cairo_restore(cr);
}

// Draws `src` stretched into the rectangle (x, y, w, h) of `cr` with a smooth filter.
void Stretch(cairo_t* cr, cairo_surface_t* src, double x, double y, double w, double h) {
  int sw = cairo_image_surface_get_width(src), sh = cairo_image_surface_get_height(src);
  if (sw <= 0 || sh <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, w / sw, h / sh);
  cairo_set_source_surface(cr, src, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, sw, sh);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace

bool SetEffectAttribute(LabelCore* l, Control* self, const std::wstring& name, const std::wstring& value) {
  const bool on = value == L"true";
  if (name == L"enabledeffect"sv) l->effect_ = on;
  else if (name == L"enabledstroke"sv) l->stroke_ = on;
  else if (name == L"enabledshadow"sv) l->shadow_ = on;
  else if (name == L"enabledluminous"sv) {
    l->glow_ = on;
    self->Invalidate();
  } else if (name == L"rhaa"sv) {
    int v = 0;
    ParseInt(value, &v);
    l->rhaa_ = (v < 0 || v > 5) ? 0 : v;
  } else if (name == L"gradientangle"sv) ParseInt(value, &l->gradient_angle_);
  else if (name == L"gradientlength"sv) ParseInt(value, &l->gradient_length_);
  else if (name == L"gradientcolor"sv) ParseHexColor(value, &l->gradient_color_);
  else if (name == L"textshadowcolor"sv) ParseHexColor(value, &l->shadow_color_);
  else if (name == L"strokecolor"sv) ParseHexColor(value, &l->stroke_color_);
  else if (name == L"shadowangle"sv) {
    static const std::pair<const wchar_t*, int> kDirs[] = {{L"left", 1},      {L"center", 2},      {L"right", 4},
                                                           {L"top", 8},       {L"bottom", 64},     {L"lefttop", 128},
                                                           {L"righttop", 256}, {L"leftbottom", 512}, {L"rightbottom", 1024}};
    for (const auto& d : kDirs)
      if (value == d.first) l->shadow_direction_ = d.second;
  } else if (name == L"shadowdimscale"sv) {
    float v = 0;
    if (ParseFloat(value, &v) && v > 0.0001f) l->shadow_scale_ = v;
  } else if (name == L"luminousfuzzy"sv) {
    float v = 0;
    if (ParseFloat(value, &v) && v >= 0.0001f) {
      l->glow_blur_ = v;
      self->Invalidate();
    }
  } else if (name == L"shadowoffset"sv) {
    // "distance,angle": the glow moves away from the angle's direction.
    int d = 0, a = 0;
    wchar_t* end = nullptr;
    d = static_cast<int>(std::wcstol(value.c_str(), &end, 10));
    if (end == value.c_str() || *end == L'\0') return true;
    const wchar_t* second = end + 1;
    a = static_cast<int>(std::wcstol(second, &end, 10));
    if (end == second || a < -180 || a > 180) return true;
    l->glow_offset_y_ = (a >= 0 && a <= 180) ? -static_cast<float>(d) : (a == -180 ? 0.0f : static_cast<float>(d));
    l->glow_offset_x_ = (a > -90 && a <= 90) ? -static_cast<float>(d) : (a == -90 ? 0.0f : static_cast<float>(d));
  } else if (name == L"selectedtext"sv) {
    l->selected_text_ = value;
  } else {
    return false;
  }
  return true;
}

namespace {

std::unique_ptr<RenderContext> ComposeEffect(const LabelCore& l, const std::wstring& text, int w, int h, uint32_t color) {
  // Drawn on a transparent picture one pixel larger than the text rectangle on every side (the
  // outline reaches one pixel out); the text rectangle starts at (1, 1).
  auto out = RenderContext::CreateImage(w + 2, h + 2);
  // The laid-out text as an alpha mask of the text rectangle's size.
  // "rhaa" renders the glyphs of every effect drawing.
  auto mask = RenderContext::CreateImage(w, h);
  mask->SetTextRendering(l.rhaa_, false);
  mask->DrawText(UiRect(0, 0, w, h), text, 0xFFFFFFFF, l.font_id_, l.text_style_);
  cairo_surface_flush(mask->GetSurface());
  const double length = l.gradient_length_ >= 1 ? l.gradient_length_ : h;
  const uint32_t text_to = l.gradient_color_ ? l.gradient_color_ : color;
  cairo_t* cr = out->GetCairo();
  cairo_translate(cr, 1, 1);

  if (l.glow_) {
    // Shrink the glow-coloured text by the blur factor and stretch it back: a soft halo.
    auto a = RenderContext::CreateImage(w, h);
    FillMask(a->GetCairo(), mask->GetSurface(), 0, 0, l.shadow_color_, l.gradient_color_ ? l.gradient_color_ : l.shadow_color_,
             l.gradient_angle_, length);
    const int bw = std::max(1, static_cast<int>(w / l.glow_blur_)), bh = std::max(1, static_cast<int>(h / l.glow_blur_));
    auto b = RenderContext::CreateImage(bw, bh);
    cairo_surface_flush(a->GetSurface());
    Stretch(b->GetCairo(), a->GetSurface(), 0, 0, bw, bh);
    cairo_surface_flush(b->GetSurface());
    a->Clear(0);
    Stretch(a->GetCairo(), b->GetSurface(), l.glow_offset_x_, l.glow_offset_y_, w, h);
    FillMask(a->GetCairo(), mask->GetSurface(), 0, 0, color, text_to, l.gradient_angle_, length);
    cairo_surface_flush(a->GetSurface());
    cairo_set_source_surface(cr, a->GetSurface(), 0, 0);
    cairo_paint(cr);
    cairo_surface_flush(out->GetSurface());
    return out;
  }
  if (l.stroke_ && l.stroke_color_ != 0) {
    const uint32_t to = l.gradient_color_ ? l.gradient_color_ : l.stroke_color_;
    const int offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& o : offsets)
      FillMask(cr, mask->GetSurface(), o[0], o[1], l.stroke_color_, to, l.gradient_angle_, h + 2);
  }
  // Where the text goes; a shadowed text of more than one line allowed that fits in one is lifted
  // by half its height, its shadow with it.
  double top = 0;
  if (l.shadow_ && l.shadow_color_ != 0) {
    if (!(l.text_style_ & DT_SINGLELINE)) {
      const int measured = mask->MeasureText(text, l.font_id_, l.text_style_ | DT_WORDBREAK, w).GetHeight();
      const int line = mask->MeasureText(L"A", l.font_id_, DT_SINGLELINE).GetHeight();
      if (measured < 2 * line) top -= measured / 2.0;
    }
    // The text in bold, antialiased, drawn small (1/s) with the direction's offset, then stretched
    // over the text rectangle.
    auto bold = RenderContext::CreateImage(w, h);
    bold->SetTextRendering(4, true);
    bold->DrawText(UiRect(0, 0, w, h), text, 0xFFFFFFFF, l.font_id_, l.text_style_);
    cairo_surface_flush(bold->GetSurface());
    const float s = l.shadow_scale_;
    const float inv = 1.0f / s;
    float dx = inv, dy = inv;
    switch (l.shadow_direction_) {
      case 1: dx = -inv; dy = inv; break;
      case 2: dx = inv; dy = inv; break;
      case 4: dx = s; dy = inv; break;
      case 8: dx = inv; dy = -inv; break;
      case 64: dx = inv; dy = s; break;
      case 128: dx = -inv; dy = -inv; break;
      case 256: dx = s; dy = -inv; break;
      case 512: dx = -inv; dy = s; break;
      case 1024: dx = s; dy = s; break;
      default: break;
    }
    const int sw = std::max(1, static_cast<int>(w / s)), sh = std::max(1, static_cast<int>(h / s));
    auto small = RenderContext::CreateImage(sw, sh);
    cairo_t* sc = small->GetCairo();
    cairo_save(sc);
    cairo_scale(sc, inv, inv);
    cairo_translate(sc, dx, dy);
    FillMask(sc, bold->GetSurface(), 0, 0, l.shadow_color_, l.gradient_color_ ? l.gradient_color_ : l.shadow_color_,
             l.gradient_angle_, length);
    cairo_restore(sc);
    cairo_surface_flush(small->GetSurface());
    Stretch(cr, small->GetSurface(), 0, top, w, h);
  }
  FillMask(cr, mask->GetSurface(), 0, top, color, text_to, l.gradient_angle_, length);
  cairo_surface_flush(out->GetSurface());
  return out;
}


}  // namespace

namespace {

// Everything an effect picture depends on, as one text (the kept picture's key).
std::wstring EffectKey(const LabelCore& l, const std::wstring& text, int w, int h, uint32_t color) {
  wchar_t head[400];
  swprintf(head, 400, L"%d,%d,%08x,%08x,%d,%d,%d,%g,%g,%d%d%d%d,%08x,%08x,%08x,%g,%g,%d|", w, h, color, l.text_style_,
           l.gradient_length_, l.gradient_angle_, l.shadow_direction_, static_cast<double>(l.shadow_scale_),
           static_cast<double>(l.glow_blur_), l.effect_, l.shadow_, l.stroke_, l.glow_, l.gradient_color_,
           l.shadow_color_, l.stroke_color_, static_cast<double>(l.glow_offset_x_), static_cast<double>(l.glow_offset_y_), l.rhaa_);
  return std::wstring(head) + l.font_id_ + L"|" + text;
}

}  // namespace

// The composed picture of the label's effects is kept and painted again as it is until the text,
// its rect's size, the colour or a setting changes (text_cache.h).
void LabelCore::PaintTextEffect(Control* self, RenderContext* render) {
  std::wstring text = WithLineBreaks(DisplayText(self));
  UiRect rc = self->GetPos();
  rc.Deflate(text_padding_);
  const int w = rc.GetWidth(), h = rc.GetHeight();
  if (text.empty() || w <= 0 || h <= 0) return;
  ControlStateType state = self->IsEnabled() ? self->GetState() : kControlStateDisabled;
  uint32_t color = text_colors_[kControlStateNormal];
  if (state == kControlStatePushed) color = text_colors_[kControlStatePushed] ? text_colors_[kControlStatePushed]
                                            : text_colors_[kControlStateHot] ? text_colors_[kControlStateHot] : color;
  else if (state != kControlStateNormal && text_colors_[state]) color = text_colors_[state];

  std::wstring key = EffectKey(*this, text, w, h, color);
  RenderContext* picture = KeptEffectPicture(this, key);
  if (!picture) picture = KeepEffectPicture(this, key, ComposeEffect(*this, text, w, h, color));
  cairo_t* cr = render->GetCairo();
  cairo_save(cr);
  cairo_set_source_surface(cr, picture->GetSurface(), rc.left - 1, rc.top - 1);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace ui
