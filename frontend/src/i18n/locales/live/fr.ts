import type { Catalogue } from '../en';

const live: NonNullable<Catalogue['live']> = {};

export default live;
