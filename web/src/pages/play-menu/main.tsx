import { mountPage } from '../../shared/runtime';
import { PlayMenuPage } from './PlayMenuPage';

mountPage('play-menu', <PlayMenuPage />);
