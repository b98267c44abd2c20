// Discs from pre-made images, for the paint worker's moving pictures: laying down a small
// image at a whole pixel costs a fraction of filling an arc, and a moving picture is
// replaced before the eye can tell the two apart. The still picture keeps its arcs.
import { eachDisc, type ShapeStyles, type Shapes, type View } from "./shapes";

type Sprite = { image: OffscreenCanvas; half: number };

/** What laying images needs of a 2D context besides what painting shapes needs. */
export type SpriteCanvas = Pick<
  OffscreenCanvasRenderingContext2D,
  "drawImage" | "setTransform" | "globalAlpha"
>;

export type SpriteSheet = {
  /** The discs of `shapes`, in order, each from its fill's and radius's image. The context's
   *  transform is left as the canvas's own. */
  paint(ctx: SpriteCanvas, shapes: Shapes, ratio: number): void;
};

export function makeSpriteSheet(): SpriteSheet {
  const sprites = new Map<number, Sprite>();
  let madeFor: { styles: ShapeStyles | null; scale: number } = {
    styles: null,
    scale: 0,
  };

  const spriteOf = (
    styles: ShapeStyles,
    fill: number,
    r: number,
    scale: number,
  ) => {
    const key = fill * 256 + r;
    let sprite = sprites.get(key);
    if (sprite) return sprite;
    // A pixel of room around the disc for its soft edge.
    const half = Math.ceil(r * scale) + 1;
    const image = new OffscreenCanvas(2 * half, 2 * half);
    const ctx = image.getContext("2d");
    if (ctx) {
      ctx.fillStyle = styles.fills[fill]!.colour;
      ctx.beginPath();
      ctx.arc(half, half, r * scale, 0, Math.PI * 2);
      ctx.fill();
    }
    sprite = { image, half };
    sprites.set(key, sprite);
    return sprite;
  };

  return {
    paint(ctx, shapes, ratio) {
      const { styles, radius, view } = shapes;
      const scale = ratio * view.k;
      // New colours or a new zoom make new images.
      if (madeFor.styles !== styles || madeFor.scale !== scale) {
        sprites.clear();
        madeFor = { styles, scale };
      }
      const { left, top } = originOf(view, ratio);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      let alpha = -1;
      eachDisc(shapes, (i, x, y) => {
        const fill = styles.node[i]!;
        const wanted = styles.fills[fill]!.alpha;
        if (wanted !== alpha) {
          alpha = wanted;
          ctx.globalAlpha = alpha;
        }
        const sprite = spriteOf(styles, fill, radius[i]!, scale);
        ctx.drawImage(
          sprite.image,
          Math.round(left + x * scale) - sprite.half,
          Math.round(top + y * scale) - sprite.half,
        );
      });
      ctx.globalAlpha = 1;
    },
  };
}

/** The canvas pixel of graph point (0, 0). */
function originOf(view: View, ratio: number) {
  return {
    left: ratio * (view.width / 2 + view.panX),
    top: ratio * (view.height / 2 + view.panY),
  };
}
