export {
  Mascot,
  type MascotProps,
  type MascotMood,
  type MascotLook,
} from "./Mascot";
