import { splitProps, type JSX } from "solid-js";

export type IconButtonProps = Omit<
  JSX.ButtonHTMLAttributes<HTMLButtonElement>,
  "type" | "title" | "aria-label"
> & {
  /** Shown as the tooltip and read as the button's name: a button with only an icon has no text of its own. */
  label: string;
};

/** A button that shows an icon instead of text; its one label names it for pointer and screen reader alike. */
export function IconButton(props: IconButtonProps): JSX.Element {
  const [own, rest] = splitProps(props, ["label"]);
  return (
    <button type="button" title={own.label} aria-label={own.label} {...rest} />
  );
}
