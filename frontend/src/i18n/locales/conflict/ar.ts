// The "conflict" section in Arabic.
const conflict = {
  title: "جلسة مجدولة جاهزة",
  body: "من المقرر أن تبدأ «{due}» الآن، لكن «{live}» لا تزال مباشرة. الانضمام سينهي جلستك الحالية.",
  ending: "جارٍ إنهاء الجلسة الحالية…",
  join: "انضمام",
  joined: "تم الانضمام إلى «{title}»",
};

export default conflict;
