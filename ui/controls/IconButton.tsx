import { splitProps, type JSX } from "solid-js";

export type IconButtonProps = Omit<
  JSX.ButtonHTMLAttributes<HTMLButtonElement>,
  "type" | "title" | "aria-label"
> & {
  /** The tooltip and the accessible name: a button with only an icon has no text of its own. */
  label: string;
};

/** A button that shows an icon instead of text, named by one label for pointer and reader alike. */
export function IconButton(props: IconButtonProps): JSX.Element {
  const [own, rest] = splitProps(props, ["label"]);
  return (
    <button type="button" title={own.label} aria-label={own.label} {...rest} />
  );
}
