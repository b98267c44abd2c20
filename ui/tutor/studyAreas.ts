// What learners study for. The onboarding and the tutor tab offer the same
// areas; `about` is the sentence stored in the tutor preferences.

/** The longest `about` the onboarding and the tutor tab let the learner write, in code points. */
export const ABOUT_MAX_LENGTH = 600;

export type StudyArea = {
  id: string;
  label: string;
  blurb: string;
  icon: string;
  about: string;
  example: string;
  suggestions: readonly string[];
};

export const STUDY_AREAS: readonly StudyArea[] = [
  {
    id: "enem",
    label: "ENEM e vestibular",
    blurb: "Revisar o ensino médio e treinar para a prova",
    icon: "target",
    about: "Estudo para o ENEM e vestibulares.",
    example: "Ex.: 3º ano, quero Medicina. Física é o meu ponto fraco.",
    suggestions: [
      "Funções do 1º e 2º grau",
      "Estequiometria sem decorar",
      "Leis de Newton com exemplos do dia a dia",
      "Como montar a redação do ENEM",
      "Porcentagem e juros compostos",
    ],
  },
  {
    id: "faculdade",
    label: "Faculdade",
    blurb: "Acompanhar as disciplinas e passar nas provas",
    icon: "book",
    about: "Estou na faculdade.",
    example: "Ex.: Engenharia Civil, 2º período. Cálculo I está difícil.",
    suggestions: [
      "Por que a regra da cadeia funciona",
      "Limites e continuidade",
      "Produto vetorial e onde ele aparece",
      "Matrizes e sistemas lineares",
      "Probabilidade condicional e Bayes",
    ],
  },
  {
    id: "concurso",
    label: "Concurso público",
    blurb: "Cobrir o edital com método",
    icon: "flag",
    about: "Estudo para concursos públicos.",
    example: "Ex.: área fiscal, prova em março. Raciocínio lógico me trava.",
    suggestions: [
      "Lógica proposicional e tabelas-verdade",
      "Regra de três e porcentagem",
      "Crase sem medo",
      "Princípios da administração pública",
      "Juros simples e compostos",
    ],
  },
  {
    id: "escola",
    label: "Escola",
    blurb: "Entender a matéria da aula e fazer a lição",
    icon: "pen",
    about: "Estou na escola.",
    example: "Ex.: 8º ano. Tenho prova de matemática semana que vem.",
    suggestions: [
      "Frações sem complicação",
      "Equações do 1º grau",
      "Fotossíntese passo a passo",
      "Brasil Colônia: o essencial",
      "Como interpretar um texto",
    ],
  },
  {
    id: "livre",
    label: "Por conta própria",
    blurb: "Curiosidade, trabalho ou um assunto novo",
    icon: "sparkle",
    about: "Estudo por conta própria.",
    example: "Ex.: trabalho com marketing e quero entender estatística.",
    suggestions: [
      "Como a inflação funciona",
      "Primeiros passos em Python",
      "Estatística para ler notícias",
      "Por que o céu é azul",
      "Como a memória funciona",
    ],
  },
];

export function findStudyArea(id: string): StudyArea | undefined {
  return STUDY_AREAS.find((area) => area.id === id);
}

/** Goal suggestions: four of the learner's area, else the first of each area. */
export function startersFor(areaId: string): string[] {
  const area = findStudyArea(areaId);
  if (area) return area.suggestions.slice(0, 4);
  return STUDY_AREAS.map((each) => each.suggestions[0]!).slice(0, 4);
}
