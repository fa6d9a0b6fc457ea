#include "context/app_context.hpp"

#include "context/config_tables.hpp"
#include "context/window_icon.hpp"

namespace zorvin::context {

std::expected<ApplicationContext, std::string> build_app_context(
    assets::AssetSetDescriptor descriptor) {
  const tables::AppTable& app = tables::app();
  ApplicationContext ctx;

  // 1. identity texts
  ctx.config.product_name = std::string(app.product_name);
  ctx.config.version = std::string(app.version);
  ctx.config.identifier = std::string(app.identifier);

  // 2. the windows
  ctx.config.windows = tables::windows();

  // 3. build settings, security (no policy), no tray or plugin settings
  auto dev_url = url::parse_url(app.dev_url);
  if (!dev_url) return std::unexpected("configuration: " + dev_url.error());
  ctx.config.dev_url = std::move(*dev_url);
  ctx.config.frontend_dist = std::string(app.frontend_dist);
  ctx.config.bundle_icons.assign(app.bundle_icons.begin(),
                                 app.bundle_icons.end());
  if (app.content_security_policy)
    ctx.config.content_security_policy =
        std::string(*app.content_security_policy);

  // 4. the asset provider takes the descriptor over (no file data copied)
  ctx.assets = std::make_unique<assets::AssetProvider>(descriptor);

  // 5. package identity
  const tables::PackageTable& pkg = tables::package();
  auto version = parse_semver(pkg.version);
  if (!version) return std::unexpected("package identity: " + version.error());
  ctx.package_identity = {
      std::string(pkg.name), std::move(*version), std::string(pkg.authors),
      std::string(pkg.description), std::string(pkg.source_package)};

  // 6. access control
  auto acl = access::AccessControl::build();
  if (!acl) return std::unexpected("access control: " + acl.error());
  ctx.access_control =
      std::make_shared<const access::AccessControl>(std::move(*acl));

  // 7. the icon refers to the constant pixels
  ctx.default_window_icon =
      IconView{window_icon_rgba(), WINDOW_ICON_SIZE, WINDOW_ICON_SIZE};
  return ctx;
}

}  // namespace zorvin::context
