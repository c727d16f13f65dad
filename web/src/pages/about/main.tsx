import { coreApi, mountPage } from '../../shared/runtime';
import { AboutPage } from './AboutPage';
import { ABOUT_FIRST_RENDER_WAIT_MS, aboutInfoWithin } from './aboutInfo';

// The version and commit are asked for before the first render, so that the
// window never shows them as unknown while the answer is on its way.
const answer = new Promise<unknown>((resolve) => resolve(coreApi.getAppAbout()));
const first = await aboutInfoWithin(answer, ABOUT_FIRST_RENDER_WAIT_MS);
mountPage('about', <AboutPage answer={answer} first={first} />);
