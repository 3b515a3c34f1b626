// The "conflict" section in French.
const conflict = {
  title: "Une session programmée est prête",
  body: "« {due} » doit commencer maintenant, mais « {live} » est toujours en direct. Rejoindre mettra fin à votre session en cours.",
  ending: "Fin de la session en cours…",
  join: "Rejoindre",
  joined: "Session « {title} » rejointe",
};

export default conflict;
