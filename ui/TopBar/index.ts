export { Icon, ICON_PATHS, type IconProps } from "./Icon";
export { TopBar, HOME_CRUMB, type Crumb } from "./TopBar";
export { WindowButtons, currentWindow } from "./WindowButtons";
export { UpdateBadge } from "./UpdateBadge";
export { SessionsDrawer } from "./SessionsDrawer";
export { CommandPalette } from "./CommandPalette";
export { usePopup, type Popup } from "./usePopup";
