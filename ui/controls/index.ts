// Form controls shared by the entry's own views and the screens loaded on first use.
export {
  Card,
  Segmented,
  SettingsRow,
  Switch,
  type CardProps,
  type SegmentedOption,
  type SegmentedProps,
  type SettingsRowProps,
  type SwitchProps,
} from "./controls";
export {
  CodeField,
  codeDigits,
  ErrorLine,
  PasswordField,
  CODE_LENGTH,
  MIN_PASSWORD_LENGTH,
  type CodeFieldProps,
  type PasswordFieldProps,
} from "./fields";
export { Icon, ICON_PATHS, type IconProps } from "./Icon";
export { IconButton, type IconButtonProps } from "./IconButton";
export {
  createRowWindow,
  spanInView,
  spanWith,
  type RowSpan,
  type RowWindow,
  type RowWindowOptions,
} from "./rowWindow";
