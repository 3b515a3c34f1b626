import type { Catalogue } from '../en';

const captions: NonNullable<Catalogue['captions']> = {
  title: 'Sous-titres en direct',
  needLanguage: 'Ajoutez la langue des sous-titres à cette adresse, par exemple :',
  options:
    'Facultatif : lines (1 à {lines}, {defaultLines} par défaut), size (taille du texte en pixels, {size} par défaut), align (center ou start), bg (une couleur de fond derrière les sous-titres ; transparent par défaut).',
  obs: 'Dans OBS : ajoutez une source Navigateur avec l’adresse des sous-titres, largeur 1920, hauteur 200.',
};

export default captions;
