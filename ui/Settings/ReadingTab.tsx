import { For, onMount, type JSX } from "solid-js";
import { Card, Segmented, SettingsRow } from "../controls";
import {
  readMotion,
  setReadFont,
  setReadMotion,
  setReadSize,
  setReadSpacing,
  setReadWidth,
} from "../store";
import {
  currentReadFont,
  currentReadSize,
  currentReadSpacing,
  currentReadWidth,
  loadReadingFont,
  READING_FONTS,
  READING_SIZES,
  type ReadingSpacing,
  type ReadingWidth,
} from "../reading";

const WIDTH_OPTIONS: { id: ReadingWidth; label: string; hint: string }[] = [
  {
    id: "narrow",
    label: "Estreita",
    hint: "Linhas curtas, mais fáceis de acompanhar.",
  },
  { id: "normal", label: "Normal", hint: "Cerca de 70 caracteres por linha." },
  {
    id: "wide",
    label: "Larga",
    hint: "Mais texto por linha; bom para tabelas e fórmulas longas.",
  },
];

const SPACING_OPTIONS: { id: ReadingSpacing; label: string }[] = [
  { id: "compact", label: "Compacto" },
  { id: "normal", label: "Normal" },
  { id: "airy", label: "Amplo" },
];

const MOTION_OPTIONS = [
  {
    id: "system",
    label: "Como o sistema",
    hint: "Reduz só se o sistema operacional pedir.",
  },
  {
    id: "reduce",
    label: "Reduzir",
    hint: "Para o orb e tira as transições do app.",
  },
];

// Each "A" is 1.6 px larger than the one before it (see .seg.sizes).
const SIZE_OPTIONS = READING_SIZES.map((size) => ({
  id: String(size),
  label: "A",
  aria: `${size}%`,
}));

/** A tutor message built like a real one, so it follows every choice at once. */
function Preview(): JSX.Element {
  return (
    <section class="card read-preview" aria-label="Prévia">
      <span class="read-tag">Prévia</span>
      <div class="msg assistant">
        <div class="md">
          <p>
            A derivada de <em>f</em> em <em>a</em> é a inclinação da reta
            tangente ao gráfico nesse ponto (<span class="cite">p. 42</span>).
            Se a reta sobe rápido, a função está crescendo rápido ali.
          </p>
          <p>
            Antes de continuar: o que você acha que acontece com a inclinação no
            topo de uma parábola?
          </p>
        </div>
      </div>
    </section>
  );
}

function FontCards(): JSX.Element {
  return (
    <div class="font-grid" role="radiogroup" aria-label="Fonte">
      <For each={READING_FONTS}>
        {(font) => (
          <button
            type="button"
            role="radio"
            class="font-card"
            classList={{ on: currentReadFont() === font.id }}
            aria-checked={currentReadFont() === font.id}
            onClick={() => setReadFont(font.id)}
          >
            <span class="font-sample" style={{ "font-family": font.family }}>
              Aa Bb 123
            </span>
            <span class="font-label">{font.label}</span>
            <span class="font-hint">{font.hint}</span>
          </button>
        )}
      </For>
    </div>
  );
}

/**
 * The reading tab of the settings screen. Its choices are local preferences:
 * each applies and is stored at once, outside the settings record.
 */
export function ReadingTab(): JSX.Element {
  // Every font card shows its own face.
  onMount(() => READING_FONTS.forEach((font) => loadReadingFont(font.id)));

  const widthHint = () =>
    WIDTH_OPTIONS.find((option) => option.id === currentReadWidth())?.hint;
  const motionHint = () =>
    MOTION_OPTIONS.find((option) => option.id === readMotion())?.hint ??
    MOTION_OPTIONS[0]!.hint;

  return (
    <div class="reading-tab">
      <Preview />
      <Card
        title="Texto das lições"
        line="Muda as mensagens do tutor e as questões. O resto do app fica igual."
      >
        <SettingsRow
          title="Tamanho do texto"
          hint={`${currentReadSize()}% do tamanho normal.`}
        >
          <Segmented
            class="sizes"
            label="Tamanho do texto"
            options={SIZE_OPTIONS}
            value={String(currentReadSize())}
            onChange={(id) => setReadSize(Number(id))}
          />
        </SettingsRow>
        <SettingsRow title="Fonte" stack>
          <FontCards />
        </SettingsRow>
        <SettingsRow title="Largura da coluna" hint={widthHint()}>
          <Segmented
            label="Largura da coluna"
            options={WIDTH_OPTIONS}
            value={currentReadWidth()}
            onChange={(id) => setReadWidth(id)}
          />
        </SettingsRow>
        <SettingsRow title="Espaço entre linhas">
          <Segmented
            label="Espaço entre linhas"
            options={SPACING_OPTIONS}
            value={currentReadSpacing()}
            onChange={(id) => setReadSpacing(id)}
          />
        </SettingsRow>
      </Card>
      <Card title="Movimento">
        <SettingsRow title="Animações" hint={motionHint()}>
          <Segmented
            label="Animações"
            options={MOTION_OPTIONS}
            value={readMotion() === "reduce" ? "reduce" : "system"}
            onChange={(id) => setReadMotion(id)}
          />
        </SettingsRow>
      </Card>
    </div>
  );
}
