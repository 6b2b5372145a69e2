#pragma once

namespace halvoren::ui {

class AppContext;
class Router;

// Plugs the screens of the route table into the router.
void registerStandardScreens(Router& router, AppContext& context);

}  // namespace halvoren::ui
