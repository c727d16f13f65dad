import { mountPage } from '../../shared/runtime';
import { AboutPage } from './AboutPage';

mountPage('about', <AboutPage />);
