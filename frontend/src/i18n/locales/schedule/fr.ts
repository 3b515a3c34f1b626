import type { ScheduleTexts } from './en';

const schedule: ScheduleTexts = {
  title: 'Programmation',
  subtitle: "Préparez vos diffusions à l'avance pour n'avoir plus rien à configurer au moment de passer en direct.",
  newSession: 'Nouvelle session programmée',
  tabs: 'Éléments programmés',
  tabLive: 'Session en direct',
  tabVideo: 'Vidéo programmée',
  noSessions: 'Aucune session programmée pour le moment',
  noSessionsHint: "Les sessions que vous programmez à l'avance apparaîtront ici.",
  noVideos: 'Aucune vidéo programmée pour le moment',
  noVideosHint: 'Les vidéos que vous programmez pour diffusion apparaîtront ici.',
  scheduledFor: 'Prévu pour',
  link: 'Lien',
  copyLink: 'Copier le lien',
  copyLinkFor: 'Copier le lien : {title}',
  sessionOptions: 'Options de la session',
  sessionOptionsFor: 'Options de la session : {title}',
  manage: 'Gérer',
  manageFor: 'Gérer : {title}',
  deleteFor: 'Supprimer : {title}',
  noLanguages: 'Aucune',
  editSession: 'Modifier la session programmée',
  editVideo: 'Modifier la vidéo programmée',
  earliestSession: 'Choisissez une heure à partir de maintenant.',
  earliestVideo: "Une vidéo a besoin de 5 minutes de préparation : choisissez une heure au moins 5 minutes après maintenant.",
  tooEarly: "Cette heure est plus tôt que ce qui est permis.",
};

export default schedule;
