// The demo server's pages, compiled in.
#pragma once

#include <string_view>

namespace orvane::embedded {

// Declares one parameterless function per HTML page, stylesheet or script, each returning a
// non-owning std::string_view. Copying a view copies no text, and the type promises no terminating
// null, so pass its size along with its data.
std::string_view demo_app_html();
std::string_view demo_signed_out_html();
std::string_view demo_css();
std::string_view demo_js();
std::string_view demo_site_html();
std::string_view demo_site_css();
std::string_view demo_frame_html();
std::string_view demo_site_js();
std::string_view demo_frame_js();
std::string_view demo_flood_html();
std::string_view demo_flood_js();
std::string_view demo_upload_html();
std::string_view demo_upload_js();
std::string_view demo_band_report_js();
std::string_view demo_pushes_files_html();
std::string_view demo_pushes_files_js();
std::string_view demo_article_html();
std::string_view demo_bench_js();
std::string_view demo_round_trips_html();

}  // namespace orvane::embedded
