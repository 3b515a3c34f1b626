import type { Catalogue } from '../en';

const audio: NonNullable<Catalogue['audio']> = {};

export default audio;
