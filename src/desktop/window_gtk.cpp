// Placeholder bodies; the GTK window follows.
#include "desktop/desktop.h"

namespace vx::desktop {

struct Window::State {};

std::optional<Placement> fitWindowToScreen(const std::vector<Screen>&) { return std::nullopt; }
bool externalURLAllowed(std::string_view) { return false; }
std::string originOf(std::string_view) { return {}; }
Navigation decideNavigation(std::string_view, std::string_view, bool, bool) { return Navigation::kRefuse; }
bool permissionGranted(Permission, std::string_view, std::string_view) { return false; }

Window::Window() : state_(std::make_shared<State>()) {}
Window::~Window() = default;
Status Window::Run(const WindowOptions&, std::function<void()>) { return Fail("desktop: not built yet"); }
void Window::Show() {}
void Window::Unminimise() {}
void Window::RunScript(std::string) {}
void Window::Quit() {}
void Window::SetSize(int, int) {}
void Window::SetPosition(int, int) {}
Result<std::vector<Screen>> Window::Screens() { return Fail("desktop: not built yet"); }
Result<std::string> Window::EvaluateScript(std::string, std::chrono::milliseconds) { return Fail("desktop: not built yet"); }
Result<std::string> Window::CurrentURL() { return Fail("desktop: not built yet"); }
Result<std::string> Window::Title() { return Fail("desktop: not built yet"); }
void Window::FitToScreen() {}
void showMessageBox(const std::string&, const std::string&, std::optional<std::chrono::milliseconds>) {}

}  // namespace vx::desktop
