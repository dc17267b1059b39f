/*
 * Pins the values that build_app_context puts into the application context, and the pixel data of
 * the default window icon. Both tests build the context from an empty file table, so none of these
 * values may depend on the embedded web files.
 */
#include "webui/app_config.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dravin {
namespace {

TEST(AppContext, ConfigurationValues)
{
    const EmbeddedFileTable files{};
    const AppContext context = build_app_context(files);
    EXPECT_EQ(context.config.product_name, "Dravin");
    EXPECT_EQ(context.config.version, "1.0.1");
    EXPECT_EQ(context.config.identifier, "app.brevano.dravin");
    // Asserted, because reading windows[0] of an empty list would be out of bounds.
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& window = context.config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Dravin");
    EXPECT_EQ(window.width, 1180u);
    EXPECT_EQ(window.height, 760u);
    EXPECT_EQ(window.min_width, 980u);
    EXPECT_EQ(window.min_height, 640u);
    EXPECT_TRUE(window.centered);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
    EXPECT_TRUE(window.visible && window.focus && window.shadow);
    EXPECT_FALSE(window.maximized || window.fullscreen || window.transparent);

    EXPECT_EQ(context.package.name, "Dravin");
    EXPECT_EQ(context.package.version.major, 1u);
    EXPECT_EQ(context.package.version.minor, 0u);
    EXPECT_EQ(context.package.version.patch, 1u);
    EXPECT_EQ(context.package.authors, "Dravin");
    EXPECT_EQ(context.package.description, "Dravin iOS application utility");
    EXPECT_EQ(context.package.package_name, "dravin");
    // The same total as in the page permission tests, so a change of the granted commands has to
    // be made in both places.
    EXPECT_EQ(context.permissions.allowed_commands().size(), 113u);
}

TEST(AppContext, DefaultWindowIconIsAnOpaque16PixelSquareInConstantData)
{
    const IconImage& icon = default_window_icon();
    EXPECT_EQ(icon.width, 16u);
    EXPECT_EQ(icon.height, 16u);
    // 16 x 16 pixels of four bytes each are 1024 bytes.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // Alpha is the last byte of each pixel, at offsets 3, 7, 11 and so on. Dividing by four gives
    // the pixel number: offset 7 is pixel 1.
    for (std::size_t alpha = 3; alpha < icon.rgba.size(); alpha += 4)
        ASSERT_EQ(icon.rgba[alpha], 255) << "pixel " << alpha / 4;
    // The context refers to the same bytes.
    EXPECT_EQ(build_app_context(EmbeddedFileTable{}).default_window_icon.rgba.data(), icon.rgba.data());
}

}  // namespace
}  // namespace dravin
